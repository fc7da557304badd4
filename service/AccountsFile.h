#pragma once

// For tests only: the service's accounts from a file in the format of /etc/passwd instead of the
// password database, so that a test runs the real program on accounts of its own. The installed
// service never has the variable set.

#include <string>
#include <vector>

#include "shared/AccountSource.h"

namespace zub::service {

inline constexpr const char* kPasswdFileVar = "ZUB_PASSWD_FILE";

// The system's facts, with the accounts taken from a passwd-format file.
class PasswdFileAccountSource : public SystemAccountSource {
  public:
    explicit PasswdFileAccountSource(std::string path) : path_(std::move(path)) {}
    std::vector<Account> Accounts() const override;

  private:
    std::string path_;
};

}  // namespace zub::service
