// The tray agent against the real ZUBsvc: the service on stores in a temp folder with a fast
// minute, a private system bus with the logind double, and the agent's main form in this process
// on Qt's offscreen platform, with its real logoff path to logind. And the real ZUBapp program,
// started twice in one session.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/pipe/PipePath.h"
#include "platform/sessions/tests/SessionCalls.h"
#include "service/tests/E2eFixture.h"
#include "shared/AccountSource.h"
#include "tray/Main.h"
#include "tray/SingleInstance.h"
#include "tray/tests/MainFormTesting.h"

namespace zub::service::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TrayE2e : public E2e {
  protected:
    TrayE2e() {
        accounts_.accounts = {{"kid", kKidUid}, {"mum", kKidUid + 1}};
        accounts_.euid = kKidUid;
    }

    FakeAccountSource accounts_;
    ScopedAccountSource scopedAccounts_{accounts_};
    // A minute of a second: the agent, started once the service's pipe exists, is connected well
    // before the first minute check, also in a slow sanitizer build.
    zub::test::ScopedEnv minute_{kCheckIntervalVar, "1000"};
    zub::test::ScopedEnv session_{"XDG_SESSION_ID", "c1"};
};

TEST_F(TrayE2e, WarningsThenTheLimitAndTheAgentEndsItsOwnSession) {
    StoreKid(11);
    zub::test::LogindBus bus;
    bus.AddSession("c2", kKidUid + 1, "mum", false);
    // The service's own forced logoff must not take the session away before it is looked at.
    bus.SetTerminateEnds(false);
    StartService();
    // As at a logon: the service is up before the agent starts.
    ASSERT_TRUE(zub::test::QtPumpUntil(
        [] { return std::filesystem::exists(pipe::PipeSocketPath(ServicePipeName)); }));

    zub::test::SoundRecorder sound;
    zub::test::BalloonRecorder balloon;
    TZubMessageDialogForm dialog;
    zub::test::DialogHand hand(dialog);
    TMainFormOptions options;
    options.ConnectIntervalMs = 100;
    options.Sound = &sound;
    options.Balloon = &balloon;
    TMainForm form(dialog, options);
    ASSERT_TRUE(zub::test::QtPumpUntil([&] { return form.PipeClient().IsConnected(); }));
    EXPECT_EQ(form.User().Username, "kid");
    EXPECT_TRUE(form.TrayIcon->isVisible());

    // The kid's session comes only once the service has taken the agent on (its usage reports
    // reach the agent): the service counts no minute of the kid before, so however slowly the
    // agent starts, no warning passes it by. Whether the service then finds the session at its
    // start or hears of it from logind, it counts from there. The agent's own session belongs to
    // the account this test runs as; logind tells the service its user by name.
    ASSERT_TRUE(
        zub::test::QtPumpUntil([&] { return !form.Notices().LastTimeUsage().Data.empty(); }));
    bus.AddSession("c1", getuid(), "kid", true);
    bus.EmitSessionNew("c1");

    ASSERT_TRUE(zub::test::QtPumpUntil(
        [&] { return sessions::test::SessionMethodCalls("c1", "Terminate") > 0; }));
    const std::string ten = "You have 10 minutes left before your time limit ends for today.";
    const std::string five = "You have 5 minutes left before your time limit ends for today.";
    const std::string limit = DefaultMsgReachedLimitText;
    EXPECT_THAT(hand.shown, ElementsAre(ten, five, limit));
    EXPECT_THAT(balloon.shown,
                ElementsAre("Kestrova: " + ten, "Kestrova: " + five, "Kestrova: " + limit));
    EXPECT_EQ(sound.plays, 3);
    EXPECT_EQ(sessions::test::SessionMethodCalls("c1", "Terminate"), 1u);
    EXPECT_EQ(sessions::test::SessionMethodCalls("c2", "Terminate"), 0u);
    EXPECT_THAT(bus.MethodCalls("TerminateUser"), IsEmpty());
    // The usage that used up the limit came before its notice.
    EXPECT_GE(std::stoi(form.Notices().LastTimeUsage().Data), 11);
}

// The pid that holds an flock on path, from /proc/locks; -1 when none does.
pid_t LockHolder(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return -1;
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string inode = ":" + std::to_string(st.st_ino);
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string number, kind, advisory, mode, pid, device;
        words >> number >> kind >> advisory >> mode >> pid >> device;
        if (kind == "FLOCK" && device.size() > inode.size() &&
            device.compare(device.size() - inode.size(), inode.size(), inode) == 0) {
            return static_cast<pid_t>(std::stol(pid));
        }
    }
    return -1;
}

pid_t SpawnAgent(const std::string& sessionId) {
    zub::test::ScopedEnv id("XDG_SESSION_ID", sessionId);
    zub::test::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    char* argv[] = {const_cast<char*>(ZUB_APP_PATH), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, ZUB_APP_PATH, nullptr, nullptr, argv, environ), 0);
    return pid;
}

// The exit status once pid has ended, -1 when it has not within the deadline.
int WaitExit(pid_t pid) {
    int status = -1;
    const bool ended = zub::test::QtPumpUntil([&] {
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) != pid)
            return false;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
    });
    return ended ? status : -1;
}

TEST_F(TrayE2e, ASecondAgentInTheSameSessionEndsAtOnce) {
    // No service: the first agent keeps trying to connect and runs on.
    const std::string lock = InstanceLockPath("ZUBapp", std::string("c1"));
    ASSERT_FALSE(lock.empty());
    const pid_t first = SpawnAgent("c1");
    ASSERT_TRUE(zub::test::QtPumpUntil([&] { return LockHolder(lock) == first; }));

    const pid_t second = SpawnAgent("c1");
    EXPECT_EQ(WaitExit(second), 0);
    EXPECT_EQ(LockHolder(lock), first);

    // Another session has an agent of its own.
    const pid_t other = SpawnAgent("c2");
    const std::string otherLock = InstanceLockPath("ZUBapp", std::string("c2"));
    EXPECT_TRUE(zub::test::QtPumpUntil([&] { return LockHolder(otherLock) == other; }));

    // The end of the session ends each agent in order.
    for (pid_t pid : {first, other}) {
        kill(pid, SIGTERM);
        EXPECT_EQ(WaitExit(pid), 0);
    }
    // The lock went with the process.
    const pid_t next = SpawnAgent("c1");
    EXPECT_TRUE(zub::test::QtPumpUntil([&] { return LockHolder(lock) == next; }));
    kill(next, SIGTERM);
    EXPECT_EQ(WaitExit(next), 0);
}

}  // namespace
}  // namespace zub::service::test
