#pragma once

// Runs the registry's helper program in a child process, optionally as the unprivileged user
// nobody, with its standard output on a pipe.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ChildWait.h"
#include "testsupport/Deadlines.h"

namespace zub::registry::helper {

inline constexpr uid_t kNobody = 65534;

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of the child's standard output

    ~Child() {
        if (out >= 0)
            close(out);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // The exit status, or 128 + the signal that ended it; a child still running at the
    // deadline is killed (128 + SIGKILL).
    int Wait() {
        const int status = zub::test::WaitOrKill(pid);
        if (status < 0)
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Reads what the child writes next into buf; 0 once its output is closed, and also at the
    // deadline, where the child is killed.
    ssize_t ReadSome(char* buf, size_t size, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd in{out, POLLIN, 0};
            if (left.count() <= 0 || poll(&in, 1, static_cast<int>(left.count())) == 0) {
                kill(pid, SIGKILL);
                return 0;
            }
            ssize_t n = read(out, buf, size);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }
    // Reads the child's output until it has written lines lines, kills it there, and returns
    // all it wrote, also what it wrote just before the kill; empty when it stopped earlier.
    std::string KillAfterLines(int lines) {
        std::string text;
        char buf[256];
        const auto deadline = std::chrono::steady_clock::now() + zub::test::kWaitDeadline;
        while (std::count(text.begin(), text.end(), '\n') < lines) {
            ssize_t n = ReadSome(buf, sizeof buf, deadline);
            if (n <= 0)
                return {};
            text.append(buf, n);
        }
        kill(pid, SIGKILL);
        killed = Wait() == 128 + SIGKILL;
        return text + ReadAll();
    }
    bool killed = false;  // KillAfterLines ended the child by its signal

    // Everything the child writes until it closes its output.
    std::string ReadAll() {
        std::string text;
        char buf[4096];
        ssize_t n;
        const auto deadline = std::chrono::steady_clock::now() + zub::test::kWaitDeadline;
        while ((n = ReadSome(buf, sizeof buf, deadline)) > 0)
            text.append(buf, n);
        return text;
    }
};

inline std::string HelperPath() {
    const char* dir = std::getenv("ZUB_HELPER_DIR");
    return std::string(dir ? dir : ".") + "/registry_helper";
}

// Starts the helper with args; as nobody when asNobody (the caller must be root).
inline void Spawn(Child& child, const std::vector<std::string>& args, bool asNobody = false) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    std::string path = HelperPath();
    std::vector<char*> argv;
    argv.push_back(path.data());
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        if (asNobody &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(127);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    child.pid = pid;
    child.out = fds[0];
}

}  // namespace zub::registry::helper
