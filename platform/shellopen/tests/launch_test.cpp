// Starting the opener for real: a stand-in xdg-open on PATH records how it ran, and its exit
// decides the outcome.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "platform/shellopen/Launch.h"
#include "platform/shellopen/tests/StandInOpener.h"
#include "testsupport/Deadlines.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zub::shellopen::Account;
using zub::shellopen::Environment;
using zub::shellopen::LookUpAccount;
using zub::shellopen::OpenerRun;
using zub::shellopen::StartOpener;
using zub::shellopen::StartOptions;
using zub::test::kNobody;
using zub::test::StandInOpener;
using zub::test::TempDir;
using Outcome = OpenerRun::Outcome;

// Polls until the run has an outcome; Running at the test's deadline.
Outcome Settle(OpenerRun& run) {
    const auto until = std::chrono::steady_clock::now() + zub::test::kWaitDeadline;
    Outcome outcome;
    while ((outcome = run.Poll()) == Outcome::Running && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    return outcome;
}

// The state letter of /proc/<pid>/stat; 0 once the process is gone (reaped). Read with plain
// calls: a process reaped between open and read fails the read, which a stream would throw.
char ProcessState(pid_t pid) {
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    const std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? 0 : text[paren + 2];
}

bool WaitUntilGone(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + zub::test::kWaitDeadline;
    while (ProcessState(pid) != 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string WorkingFolderOf(const Account& account) {
    return !account.home.empty() && fs::is_directory(account.home) ? account.home : "/";
}

std::set<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

class Launch : public testing::Test {
  protected:
    Launch() {
        std::ofstream(target) << "--- a report\n";
        chmod(target.c_str(), 0644);
    }

    // This process's environment without the variables that name an opener, with the stand-in
    // first on PATH, a display and a marker.
    Environment BaseEnv(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> entries;
        const Environment current = Environment::Current();
        for (const std::string& entry : current.Entries())
            if (!entry.starts_with("PKEXEC_UID=") && !entry.starts_with("SUDO_UID="))
                entries.push_back(entry);
        Environment env(std::move(entries));
        env.Set("PATH", standIn.PathVar());
        env.Set("DISPLAY", ":77");
        env.Set(StandInOpener::kMarkerVar, "from-the-program");
        for (const std::string& e : extra)
            env.Set(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
        return env;
    }

    StandInOpener standIn;
    const std::string target = standIn.File("report.txt");
};

// The child starts clean: default signals, a session of its own, stdin from /dev/null, and none
// of this process's descriptors.
TEST_F(Launch, AsTheProgramsOwnAccountWithTheEnvironmentAsItIsAndACleanStart) {
    const int probe = open("/dev/null", O_RDONLY);  // no close-on-exec: a leak if it reaches exec
    ASSERT_EQ(dup2(probe, StandInOpener::kProbeFd), StandInOpener::kProbeFd);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const int oldStdin = dup(STDIN_FILENO);
    dup2(input[0], STDIN_FILENO);
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old);
    struct sigaction ignore {
    }, oldUsr2{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &oldUsr2);

    std::unique_ptr<OpenerRun> run = StartOpener(target, BaseEnv(), {zub::test::kWaitDeadline});

    sigaction(SIGUSR2, &oldUsr2, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    dup2(oldStdin, STDIN_FILENO);
    for (int fd : {oldStdin, input[0], input[1], StandInOpener::kProbeFd, probe})
        close(fd);
    ASSERT_TRUE(run);
    EXPECT_EQ(Settle(*run), Outcome::Opened);
    EXPECT_EQ(run->Poll(), Outcome::Opened);

    ASSERT_EQ(standIn.Runs().size(), 1u);
    const StandInOpener::Run r = standIn.Runs()[0];
    const std::optional<Account> me = LookUpAccount(getuid());
    ASSERT_TRUE(me);
    EXPECT_EQ(r["uid"], std::to_string(getuid()));
    EXPECT_EQ(r["marker"], "from-the-program");
    EXPECT_EQ(r["display"], ":77");
    EXPECT_EQ(r["argc"], "1");
    EXPECT_EQ(r["arg"], target);
    EXPECT_EQ(r["content"], "---");
    EXPECT_EQ(r["cwd"], WorkingFolderOf(*me));
    EXPECT_EQ(r["stdin"], "/dev/null");
    EXPECT_EQ(r["session"], r["pid"]);
    EXPECT_EQ(r["probe"], "closed");
    EXPECT_EQ(r.Mask("SigBlk") & (1ull << (SIGUSR1 - 1)), 0u);
    EXPECT_EQ(r.Mask("SigIgn") & (1ull << (SIGUSR2 - 1)), 0u);
}

TEST_F(Launch, TheExitDecidesAndAnOpenerStillRunningCountsAsOpenedAndIsReapedLater) {
    struct Case {
        StandInOpener::Mode mode;
        std::chrono::milliseconds watch;
        Outcome expected;
    };
    // A short watch only where the stand-in hangs: elsewhere the exit must be seen however slow
    // the machine is.
    const Case cases[] = {
        {StandInOpener::Mode::Succeed, zub::test::kWaitDeadline, Outcome::Opened},
        {StandInOpener::Mode::Fail, zub::test::kWaitDeadline, Outcome::Failed},
        {StandInOpener::Mode::Signal, zub::test::kWaitDeadline, Outcome::Failed},
        {StandInOpener::Mode::Hang, 200ms, Outcome::Opened},
    };
    // A SIGTERM the program ignores must not carry over to the stand-in that kills itself.
    struct sigaction ignore {
    }, oldTerm{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &oldTerm);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        standIn.SetMode(c.mode);
        std::unique_ptr<OpenerRun> run = StartOpener(target, BaseEnv(), {c.watch});
        ASSERT_TRUE(run);
        EXPECT_EQ(Settle(*run), c.expected) << i;
        ASSERT_TRUE(standIn.WaitForRuns(i + 1));
        if (c.mode != StandInOpener::Mode::Hang)
            continue;
        // Still running: left alone, not a zombie, and reaped once it ends.
        const pid_t pid = run->Pid();
        run.reset();
        const char state = ProcessState(pid);
        EXPECT_TRUE(state != 0 && state != 'Z') << state;
        standIn.KillHung();
        EXPECT_TRUE(WaitUntilGone(pid));
    }
    sigaction(SIGTERM, &oldTerm, nullptr);
}

TEST_F(Launch, NoOpenerAccountOrNoXdgOpenStartsNothing) {
    for (const char* bad : {"PKEXEC_UID=", "PKEXEC_UID=root", "SUDO_UID=4294967295"})
        EXPECT_FALSE(StartOpener(target, BaseEnv({bad}))) << bad;
    EXPECT_FALSE(StartOpener(target, BaseEnv({"PATH=/nonexistent"})));
}

// As root, documents open as the account that pkexec or sudo names, with that account's groups,
// home and session bus, and without root's environment.
TEST_F(Launch, AsRootTheOpenerRunsAsTheAccountThatStartedTheProgram) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the opener as another account";
    const std::optional<Account> nobody = LookUpAccount(kNobody);
    if (!nobody)
        GTEST_SKIP() << "no account nobody";

    TempDir runtimeRoot;
    const std::string runtime = runtimeRoot.File(std::to_string(kNobody));
    fs::create_directory(runtime);
    ASSERT_EQ(chown(runtime.c_str(), kNobody, nobody->gid), 0);
    chmod(runtime.c_str(), 0700);
    const std::string bus = runtime + "/bus";
    const int busFd = zub::test::BindUnixSocket(bus);
    ASSERT_GE(busFd, 0);
    TempDir noRuntimes;

    std::set<std::string> groups;
    for (gid_t g : nobody->groups)
        groups.insert(std::to_string(g));
    // Groups of root's that the opener must not keep.
    std::vector<gid_t> ownGroups(getgroups(0, nullptr));
    ownGroups.resize(getgroups(static_cast<int>(ownGroups.size()), ownGroups.data()));
    const gid_t rootGroups[] = {0, 4242};
    ASSERT_EQ(setgroups(std::size(rootGroups), rootGroups), 0);

    struct Case {
        std::vector<std::string> vars;
        std::string runtimeRoot;
        std::string runtime, bus;
    };
    const std::string rootBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus";
    const Case cases[] = {
        {{"PKEXEC_UID=65534", rootBus}, runtimeRoot.Path(), runtime, "unix:path=" + bus},
        {{"SUDO_UID=65534"}, runtimeRoot.Path(), runtime, "unix:path=" + bus},
        {{"PKEXEC_UID=65534", "SUDO_UID=0"}, runtimeRoot.Path(), runtime, "unix:path=" + bus},
        {{"PKEXEC_UID=65534", rootBus}, noRuntimes.Path(), "<unset>", "<unset>"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::unique_ptr<OpenerRun> run =
            StartOpener(target, BaseEnv(c.vars), {zub::test::kWaitDeadline, c.runtimeRoot});
        ASSERT_TRUE(run) << i;
        EXPECT_EQ(Settle(*run), Outcome::Opened) << i;
        ASSERT_TRUE(standIn.WaitForRuns(i + 1));
        const StandInOpener::Run r = standIn.Runs()[i];
        EXPECT_EQ(r["uid"], "65534") << i;
        EXPECT_EQ(Words(r["groups"]), groups) << r["groups"];
        EXPECT_EQ(r["home"], nobody->home);
        EXPECT_EQ(r["cwd"], WorkingFolderOf(*nobody));
        EXPECT_EQ(r["runtime"], c.runtime) << i;
        EXPECT_EQ(r["bus"], c.bus) << i;
        EXPECT_EQ(r["marker"], "<unset>");
        EXPECT_EQ(r["display"], ":77");
        EXPECT_EQ(r["arg"], target);
        EXPECT_EQ(r["content"], "---");
    }
    setgroups(ownGroups.size(), ownGroups.data());
    close(busFd);
}

}  // namespace
