#pragma once

// Waiting for the tests' child processes with a deadline: a child still running then is killed.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "testsupport/Deadlines.h"

namespace zub::test {

// Reaps pid and returns its waitpid status; a child still running after timeout gets SIGKILL
// (its status then says so). -1 when pid is not a child of this process.
inline int WaitOrKill(pid_t pid, std::chrono::milliseconds timeout = kWaitDeadline) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            r = waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return r == pid ? status : -1;
}

}  // namespace zub::test
