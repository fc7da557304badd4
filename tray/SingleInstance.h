#pragma once

// One tray agent per logon session: a lock file in $XDG_RUNTIME_DIR named after the executable
// and the logind session id, held with flock for the agent's whole run. The kernel drops the
// lock when the process ends, however it ends, so a crashed agent never blocks the next one.

#include <optional>
#include <string>

namespace zub {

// $XDG_RUNTIME_DIR/<ExecutableName>-<session id>.lock; without a session id the name has no
// session part. Characters other than letters, digits, "-", "_" and "." become "_", so neither
// name can reach outside the folder. Empty when $XDG_RUNTIME_DIR is not set.
std::string InstanceLockPath(const std::string& ExecutableName,
                             const std::optional<std::string>& SessionId);

// The file name of the running executable, without its folder.
std::string OwnExecutableName();

class TSingleInstance {
  public:
    // Takes the lock at Path (created with mode 0600 when missing, never through a symbolic
    // link). An empty Path, or a file that cannot be opened, takes nothing and reports no other
    // instance: the agent then runs unguarded rather than not at all.
    explicit TSingleInstance(const std::string& Path);
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Another process (or another TSingleInstance) holds the lock.
    bool AlreadyRunning() const { return alreadyRunning_; }
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    bool alreadyRunning_ = false;
};

}  // namespace zub
