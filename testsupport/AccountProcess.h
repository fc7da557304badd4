#pragma once

// A program run as another account, for the tests of what a local user can do to the programs
// that run as root: its standard input and output are pipes, so the test writes lines to it and
// reads its lines with a deadline. The test must run as root to start one.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/Deadlines.h"

namespace zub::test {

inline constexpr uid_t kNobody = 65534;

class AccountProcess {
  public:
    // Starts argv[0] with argv as the account uid (and its group of the same number, no other
    // groups). The child dies with the thread that made the object, also when the test crashes.
    explicit AccountProcess(const std::vector<std::string>& argv, uid_t uid = kNobody);
    // Kills the child and reaps it.
    ~AccountProcess();
    AccountProcess(const AccountProcess&) = delete;
    AccountProcess& operator=(const AccountProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    bool WriteLine(const std::string& line);
    // The child's next line of output, without its newline; nullopt when none is complete within
    // timeout, or the child's output ended.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = kWaitDeadline);
    // Reads lines until one equals line; false when it does not come within timeout.
    bool WaitForLine(const std::string& line, std::chrono::milliseconds timeout = kWaitDeadline);
    // Whether the child is still running.
    bool Running();

  private:
    pid_t pid_ = -1;
    int in_ = -1;   // the child's standard input
    int out_ = -1;  // its standard output
    std::string pending_;
    bool ended_ = false;
};

// A tmpfs of a fixed size mounted on a new folder at path while the object lives: a disk that can
// be made full. Mounted() is false when this process may not mount (not root, or no
// CAP_SYS_ADMIN), with why() saying so.
class ScopedTmpfs {
  public:
    ScopedTmpfs(const std::string& path, size_t bytes);
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    // Fills the file system with a file at fillerPath until at most room bytes are left free.
    bool FillLeaving(const std::string& fillerPath, size_t room) const;

  private:
    std::string path_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace zub::test
