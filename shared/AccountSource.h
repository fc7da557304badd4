#pragma once

// Where the account routines take this computer's facts from: the password database,
// /etc/login.defs, the host name and the effective uid. Tests install a FakeAccountSource.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zub {

struct Account {
    std::string name;
    uid_t uid = 0;
};

class AccountSource {
  public:
    virtual ~AccountSource() = default;
    // Every entry of the password database, in the order the database gives them.
    virtual std::vector<Account> Accounts() const = 0;
    // The text of login.defs; empty when it cannot be read.
    virtual std::string LoginDefs() const = 0;
    // The host name; false when it cannot be had.
    virtual bool HostName(std::string& name) const = 0;
    virtual uid_t EffectiveUid() const = 0;
};

// The real sources of this computer.
class SystemAccountSource : public AccountSource {
  public:
    explicit SystemAccountSource(std::string loginDefsPath = "/etc/login.defs");
    std::vector<Account> Accounts() const override;
    std::string LoginDefs() const override;
    bool HostName(std::string& name) const override;
    uid_t EffectiveUid() const override;

  private:
    std::string loginDefsPath_;
};

// Fixed answers, for tests.
class FakeAccountSource : public AccountSource {
  public:
    std::vector<Account> accounts;
    std::string loginDefs;
    std::string hostName = "testhost";
    bool hostNameFails = false;
    uid_t euid = 1000;

    std::vector<Account> Accounts() const override { return accounts; }
    std::string LoginDefs() const override { return loginDefs; }
    bool HostName(std::string& name) const override;
    uid_t EffectiveUid() const override { return euid; }
};

// The source every account routine reads: the system's unless a test installed another.
const AccountSource& CurrentAccountSource();

// Makes source the current one while the object lives (tests install it before they start
// threads).
class ScopedAccountSource {
  public:
    explicit ScopedAccountSource(const AccountSource& source);
    ~ScopedAccountSource();
    ScopedAccountSource(const ScopedAccountSource&) = delete;
    ScopedAccountSource& operator=(const ScopedAccountSource&) = delete;

  private:
    const AccountSource* previous_;
};

}  // namespace zub
