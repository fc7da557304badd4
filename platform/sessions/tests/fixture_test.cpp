/*
 * Checks that the logind test bus fixture's daemon and mock processes end together with it, and
 * that a fixture built without logind makes registration and enumeration fail. The crash test runs
 * a helper program whose stdout is a pipe. It reads the two pids the helper prints and expects the
 * helper to end by a signal. It then watches /proc until both pids are gone or zombies.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/sessions/LogindSessions.h"
#include "testsupport/LogindBus.h"

extern char** environ;

namespace zub::sessions {
namespace {

// Gone, or a zombie that only waits for its new parent to reap it.
bool Dead(pid_t pid) {
    // The third field of /proc/<pid>/stat is the one-letter state, where Z is a zombie and X is
    // dead.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    // A read that fails, as when /proc has no entry for the pid, counts as dead.
    if (!(stat >> pidField >> name >> state)) {
        return true;
    }
    return state == "Z" || state == "X";
}

// Polls every 20 ms until Dead holds or the bound passes, so a 20 s bound makes about a thousand
// checks before false.
bool DiesWithin(pid_t pid, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!Dead(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(LogindBusFixture, ItsProcessesDoNotOutliveACrashedTest) {
    const char* helperDir = std::getenv("ZUB_HELPER_DIR");
    ASSERT_NE(helperDir, nullptr);
    std::string program = std::string(helperDir) + "/logind_bus_crash";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helper's stdout becomes the pipe's write end, so the pids arrive on out[0], and its
    // stderr goes to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, fscanf sees end of file if the helper dies before
    // printing, rather than blocking.
    close(out[1]);
    FILE* helper = fdopen(out[0], "r");
    int daemon = 0;
    int mock = 0;
    EXPECT_EQ(std::fscanf(helper, "%d %d", &daemon, &mock), 2);
    std::fclose(helper);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GT(daemon, 0);
    ASSERT_GT(mock, 0);
    // The daemon and mock are not children of this process, so waitpid cannot see them, and their
    // end is watched through /proc.
    EXPECT_TRUE(DiesWithin(daemon, std::chrono::seconds(20)));
    EXPECT_TRUE(DiesWithin(mock, std::chrono::seconds(20)));
}

TEST(LogindBusFixture, ItsProcessesEndWithTheFixture) {
    pid_t daemon = 0;
    pid_t mock = 0;
    {
        // Leaving this block destroys the fixture, and the checks after it expect both processes
        // dead at once, without polling.
        test::LogindBus bus;
        daemon = bus.DaemonPid();
        mock = bus.MockPid();
        EXPECT_FALSE(Dead(daemon) || Dead(mock));
    }
    EXPECT_TRUE(Dead(daemon));
    EXPECT_TRUE(Dead(mock));
}

TEST(LogindBusFixture, ABusWithoutLogindFailsTheRegistration) {
    test::LogindBus bus(false);
    LogindSessions logind;
    EXPECT_EQ(logind.RegisterSessionNotification([](uint32_t, int32_t) {}), nullptr);
    EXPECT_TRUE(logind.EnumerateSessions().empty());
}

}  // namespace
}  // namespace zub::sessions
