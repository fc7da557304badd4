#pragma once

// Who opens a document for the program, and with which environment.
//
// The manager runs as root under pkexec; a viewer, browser or mail program started as root would
// leave a root file dialog on the user's screen. So documents open as the account that started
// the program: the one pkexec (PKEXEC_UID) or sudo (SUDO_UID) names, else the real uid.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zub::shellopen {

// Where logind keeps each account's runtime folder (<root>/<uid>, with the session bus "bus").
inline constexpr const char* kRuntimeRoot = "/run/user";

// The PATH of an opener whose program has none.
inline constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// A process environment: "NAME=value" entries.
class Environment {
  public:
    Environment() = default;
    explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {}

    // The environment of this process.
    static Environment Current();

    // The value of name; nullopt when it is not set (set but empty gives the empty text).
    std::optional<std::string> Get(std::string_view name) const;
    // Sets name to value, replacing an earlier entry.
    void Set(std::string_view name, std::string_view value);

    const std::vector<std::string>& Entries() const { return entries_; }

  private:
    std::vector<std::string> entries_;
};

// An account as the password and group databases give it.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;              // primary group
    std::vector<gid_t> groups;  // every group of the account, the primary one included
    std::string name;
    std::string home;
    std::string shell;
};

// The account uid of the password database, with its groups; nullopt when there is none.
std::optional<Account> LookUpAccount(uid_t uid);

// The account that started the program: PKEXEC_UID of env, else SUDO_UID, else realUid. A
// variable that is set but is not the decimal uid of an existing account gives nullopt (no opener
// at all), never root in its place.
std::optional<Account> OpenerAccount(const Environment& env, uid_t realUid);

// The environment the opener runs with. As the program's own account (ownUid): env as it is.
// As another account a fresh one: that account's HOME, USER, LOGNAME and SHELL, the program's PATH
// (kDefaultPath when it has none), the display, locale and desktop variables that env sets,
// XDG_RUNTIME_DIR when the account's runtime folder below runtimeRoot exists and is its own, and
// DBUS_SESSION_BUS_ADDRESS when that folder holds the bus socket. Nothing else of env.
Environment OpenerEnvironment(const Account& opener, const Environment& env, uid_t ownUid,
                              const std::string& runtimeRoot = kRuntimeRoot);

// The first executable file named program in the absolute folders of env's PATH (kDefaultPath
// when unset); empty when there is none.
std::string FindOnPath(const std::string& program, const Environment& env);

}  // namespace zub::shellopen
