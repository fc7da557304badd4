/*
 * Implements the account sources. The system source reads the password database, a login.defs
 * file, the host name and the effective uid, while the fake one answers from its own fields. One
 * process-wide atomic pointer chooses what CurrentAccountSource returns. ScopedAccountSource swaps
 * its source in and puts the previous one back when destroyed, so nested scopes must end in
 * reverse order.
 */
#include "shared/AccountSource.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

namespace zub {

namespace {

// An entry larger than this is not an account anyone logs in with.
constexpr size_t kMaxEntrySize = 1 << 20;

}  // namespace

SystemAccountSource::SystemAccountSource(std::string loginDefsPath)
    : loginDefsPath_(std::move(loginDefsPath)) {}

std::vector<Account> SystemAccountSource::Accounts() const {
    // The enumeration position of the password database is process-wide.
    static std::mutex mutex;
    // The lock keeps two callers from moving the shared position between setpwent and endpwent.
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Account> accounts;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    setpwent();
    for (;;) {
        const int error = getpwent_r(&entry, buffer.data(), buffer.size(), &result);
        // ERANGE means the entry did not fit. The buffer doubles from 16384 bytes and reaches 1 <<
        // 20 after six doublings. An ERANGE at that size ends the loop, returning only the
        // accounts read so far.
        if (error == ERANGE && buffer.size() < kMaxEntrySize) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !result)
            break;
        accounts.push_back({result->pw_name, result->pw_uid});
    }
    endpwent();
    return accounts;
}

std::string SystemAccountSource::LoginDefs() const {
    std::ifstream file(loginDefsPath_);
    if (!file)
        return {};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool SystemAccountSource::HostName(std::string& name) const {
    char buffer[HOST_NAME_MAX + 1] = {};
    // Passing one byte less keeps the zeroed last byte as a terminator even if the name is cut
    // short.
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return false;
    name = buffer;
    return true;
}

uid_t SystemAccountSource::EffectiveUid() const {
    return geteuid();
}

bool FakeAccountSource::HostName(std::string& name) const {
    if (hostNameFails)
        return false;
    name = hostName;
    return true;
}

namespace {

std::atomic<const AccountSource*> installed{nullptr};

}  // namespace

const AccountSource& CurrentAccountSource() {
    static const SystemAccountSource system;
    const AccountSource* source = installed.load();
    return source ? *source : system;
}

ScopedAccountSource::ScopedAccountSource(const AccountSource& source)
    : previous_(installed.exchange(&source)) {}

ScopedAccountSource::~ScopedAccountSource() {
    installed.store(previous_);
}

}  // namespace zub
