#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>

#include "platform/core/Environment.h"
#include "platform/pipe/PipePath.h"
#include "platform/pipe/Socket.h"
#include "service/tests/E2eFixture.h"

namespace zub::service::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// The notices and usages the kid's tray agent would act on, in order.
std::vector<std::string> KidTexts(const Client& client) {
    std::vector<std::string> result;
    for (const auto& text : client.received)
        if (text.find(", kid") != std::string::npos)
            result.push_back(text);
    return result;
}

size_t IndexOf(const std::vector<std::string>& texts, const std::string& text) {
    auto it = std::find(texts.begin(), texts.end(), text);
    return it == texts.end() ? texts.size() : static_cast<size_t>(it - texts.begin());
}

TEST_F(E2e, TheRoadOfOneMinuteEndsInTheForcedLogoff) {
    StoreKid(20);
    zub::test::LogindBus bus;
    StartService();
    Client client;
    ASSERT_TRUE(client.Connect());
    // The kid logs on once the service has taken the client on (its usage reports come through),
    // so that however slowly the client connects, no notice passes it by.
    ASSERT_TRUE(PumpFor([&] { return client.Has("42, kid, 0"); }));
    bus.AddSession("c1", kKidUid, "kid", true);
    bus.EmitSessionNew("c1");
    ASSERT_TRUE(PumpFor([&] { return client.Has("30, kid"); }));
    ASSERT_TRUE(PumpFor([&] { return !bus.MethodCalls("TerminateSession").empty(); }));
    ASSERT_TRUE(PumpFor([&] { return !bus.HasSession("c1"); }));
    ASSERT_TRUE(PumpFor([&] {
        return !log.Texts("INFO").empty() && log.Texts("INFO").back() == "User kid logged off.";
    }));

    std::vector<std::string> texts = KidTexts(client);
    // Each warning follows the usage that leaves 10 and 5 minutes, the notice the limit itself.
    size_t ten = IndexOf(texts, "20, kid");
    ASSERT_LT(ten, texts.size());
    EXPECT_EQ(texts[ten - 1], "42, kid, 10");
    EXPECT_EQ(texts[IndexOf(texts, "21, kid") - 1], "42, kid, 15");
    EXPECT_EQ(texts[IndexOf(texts, "30, kid") - 1], "42, kid, 20");
    EXPECT_EQ(client.Count("30, kid"), 1u);
    EXPECT_THAT(bus.MethodCalls("TerminateSession"), ElementsAre("c1"));

    EXPECT_THAT(
        log.Texts("INFO"),
        ElementsAre("User kid logged on.",
                    "User kid has 10 minutes left for today, sending notification message.",
                    "User kid has 5 minutes left for today, sending notification message.",
                    "User kid has reached its time limit for today, sending logoff message.",
                    "User kid logged off."));
    EXPECT_THAT(log.Texts("WARNING"),
                ElementsAre("User kid did not logoff, forcing logoff from ZUB service."));
    // The service ran on the test's clock, so neither the hour nor the date could change.
    EXPECT_EQ(log.Raw().back().substr(0, 13), "09/01/2030 12");
    EXPECT_EQ(Terminate(), 0);
    EXPECT_FALSE(std::filesystem::exists(pipe::PipeSocketPath(ServicePipeName)));
}

// Connects as the user nobody, sends text and reports whether "41, All" came back within 2 s:
// exit 0 when it did not, 3 when it did, other codes when the client could not run.
int ResetAsNobody(const std::string& socketPath, const std::string& text) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path)
        return -1;
    socketPath.copy(addr.sun_path, socketPath.size());
    pid_t pid = fork();
    if (pid == 0) {
        // Only system calls from here on: the parent has threads.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(10);
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            _exit(11);
        if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) < 0)
            _exit(12);
        pollfd p{fd, POLLIN, 0};
        char buf[256];
        timespec start{}, now{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        // The usage messages of every check keep coming: wait 2 s in all.
        while (clock_gettime(CLOCK_MONOTONIC, &now) == 0 && now.tv_sec - start.tv_sec < 2 &&
               poll(&p, 1, 100) >= 0) {
            if (!(p.revents & POLLIN))
                continue;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            if (n == 7 && memcmp(buf, "41, All", 7) == 0)
                _exit(3);
        }
        _exit(0);
    }
    // The test's own clients need the thread pumping meanwhile.
    int status = 0;
    if (!PumpFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -3;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST_F(E2e, ResetFromRootIsAnsweredToEveryClientAndRefusedFromAUser) {
    StoreKid(600);
    zub::test::LogindBus bus;
    StartService();
    Client manager, agent;
    ASSERT_TRUE(manager.Connect());
    ASSERT_TRUE(agent.Connect());
    // A connect returns once the socket is connected, the service takes the client on a moment
    // later: only a client that has received a broadcast (the usages of a check) is sure to get
    // the answer to the reset.
    ASSERT_TRUE(PumpFor([&] { return !KidTexts(manager).empty() && !KidTexts(agent).empty(); }));
    ASSERT_TRUE(manager.Send("40, ZUBsvc"));
    ASSERT_TRUE(PumpFor([&] { return manager.Has("41, All") && agent.Has("41, All"); }));
    EXPECT_THAT(log.Texts("INFO"),
                Contains("Reset service signal received. Updating preferences and user data..."));

    EXPECT_EQ(ResetAsNobody(pipe::PipeSocketPath(ServicePipeName), "40, ZUBsvc"), 0);
    ASSERT_TRUE(PumpFor([&] {
        auto warnings = log.Texts("WARNING");
        return std::find(warnings.begin(), warnings.end(),
                         "Reset request from a client without administrator rights ignored.") !=
               warnings.end();
    }));
    // Messages are handled in order: once this one is logged, a refused reset would have answered.
    ASSERT_TRUE(manager.Send("41, All"));
    ASSERT_TRUE(PumpFor([&] { return log.Texts("WARNING").size() == 2; }));
    EXPECT_THAT(log.Texts("WARNING"),
                ElementsAre("Reset request from a client without administrator rights ignored.",
                            "Unknown message type received."));
    dispatch::Pump();
    EXPECT_EQ(agent.Count("41, All"), 1u);
    EXPECT_EQ(Terminate(), 0);
}

size_t FinishedChecks(const LogReader& log) {
    auto debug = log.Texts("DEBUG");
    return std::count(debug.begin(), debug.end(), "Finished checking time limits.");
}

TEST_F(E2e, HostileClientsDoNotStopTheCounting) {
    StoreKid(100000, true);
    zub::test::LogindBus bus;
    bus.AddSession("c1", kKidUid, "kid", true);
    StartService();
    Client good;
    ASSERT_TRUE(good.Connect());
    ASSERT_TRUE(PumpFor([&] { return FinishedChecks(log) >= 1; }));
    const std::string path = pipe::PipeSocketPath(ServicePipeName);

    // Many connections, one of which never reads.
    std::vector<pipe::UniqueFd> idle(200);
    for (auto& fd : idle)
        ASSERT_EQ(pipe::Connect(path, 2000, fd), 0);
    // A flood of junk.
    pipe::UniqueFd flood;
    ASSERT_EQ(pipe::Connect(path, 2000, flood), 0);
    for (int i = 0; i < 3000; ++i)
        send(flood.Get(), "junk", 4, MSG_NOSIGNAL);
    // One message far over the bound: that client is dropped.
    Client oversized;
    ASSERT_TRUE(oversized.Connect());
    std::string huge(256 * 1024, 'x');
    ASSERT_TRUE(oversized.Send(huge));
    ASSERT_TRUE(PumpFor([&] { return !oversized.Connected(); }));

    const size_t before = FinishedChecks(log);
    const size_t usagesBefore = good.received.size();
    ASSERT_TRUE(PumpFor([&] { return FinishedChecks(log) >= before + 5; }));
    ASSERT_TRUE(PumpFor([&] { return good.received.size() >= usagesBefore + 5; }));
    // The kid is counted each minute: the usages keep growing one by one.
    std::vector<std::string> texts = KidTexts(good);
    ASSERT_GE(texts.size(), 2u);
    int last = std::stoi(texts.back().substr(9));
    int previous = std::stoi(texts[texts.size() - 2].substr(9));
    EXPECT_EQ(last, previous + 1);
    // Thousands of junk messages of one user leave a few lines in the log.
    auto warnings = log.Texts("WARNING");
    EXPECT_LE(std::count(warnings.begin(), warnings.end(), "Unknown message type received."),
              TLineBudget::kLinesPerPeriod);
    EXPECT_EQ(Terminate(), 0);
}

// Started from a root shell whose umask is narrow, the service still makes a log and a copy of the
// hive that every user may read (the tray agent of an ordinary user reads the copy), and a hive
// that only root may open.
TEST_F(E2e, AServiceStartedWithANarrowUmaskMakesReadableFiles) {
    zub::test::LogindBus bus;
    {
        zub::test::ScopedUmask mask(077);
        StartService();
    }
    Client client;
    ASSERT_TRUE(client.Connect());
    // The first check creates the accounts' keys, and so the hive, with its one commit at its end,
    // after it has sent their usage.
    namespace fs = std::filesystem;
    ASSERT_TRUE(PumpFor([&] { return client.Has("42, kid, 0"); }));
    ASSERT_TRUE(PumpFor([&] { return fs::exists(env::MachineHiveCopyPath()); }));
    EXPECT_EQ(fs::status(dir_.File("ZUB")).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(dir_.File("ZUB/ZUBevents.log")).permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(env::MachineHivePath()).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(env::MachineHiveCopyPath()).permissions(), fs::perms(0644));
    EXPECT_EQ(Terminate(), 0);
}

TEST_F(E2e, SigtermDuringTheRegistrationTriesStopsAtOnce) {
    zub::test::ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir_.File("nobus"));
    zub::test::ScopedEnv pause(kRegisterPauseVar, "3600000");
    StoreKid(600);
    StartService();
    Client client;
    ASSERT_TRUE(client.Connect());
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Terminate(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
    EXPECT_FALSE(std::filesystem::exists(pipe::PipeSocketPath(ServicePipeName)));
    ASSERT_TRUE(PumpFor([&] { return !client.Connected(); }));
}

TEST_F(E2e, InstallAndUninstallIntoAMovedUnitFolder) {
    std::filesystem::create_directory(dir_.File("units"));
    zub::test::ScopedEnv unitDir(env::kUnitDirVar, dir_.File("units"));
    std::string out;
    EXPECT_EQ(RunProgram({"/INSTALL"}, out), 0);
    EXPECT_EQ(out, "Service installed successfully\n");
    std::ifstream unit(dir_.File("units/ZUBService.service"));
    std::string text((std::istreambuf_iterator<char>(unit)), {});
    EXPECT_NE(text.find("ExecStart=" + std::filesystem::canonical(Program()).string() + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Type=notify"), std::string::npos);
    // A crash or an out-of-memory kill does not end the control until the next boot.
    EXPECT_NE(text.find("\nRestart=on-failure\nRestartSec=5\n"), std::string::npos) << text;

    EXPECT_EQ(RunProgram({"-install", "-silent"}, out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(RunProgram({"-UnInstall", "/SILENT"}, out), 0);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(std::filesystem::exists(dir_.File("units/ZUBService.service")));
}

}  // namespace
}  // namespace zub::service::test
