#include <fstream>

#include "service/tests/E2eFixture.h"
#include "testsupport/ForgedSignals.h"

namespace zub::service::test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The service with the logind double and the accounts kid, mum and sis.
class E2eLogind : public E2e {
  protected:
    static constexpr uid_t kMumUid = 1501;
    static constexpr uid_t kSisUid = 1502;

    E2eLogind() { std::ofstream(dir_.File("passwd"), std::ios::app) << kSisLine; }

    // The usages the service has reported for name, in order.
    static std::vector<int> Usages(const Client& client, const std::string& name) {
        const std::string prefix = "42, " + name + ", ";
        std::vector<int> usages;
        for (const std::string& text : client.received)
            if (text.rfind(prefix, 0) == 0)
                usages.push_back(std::stoi(text.substr(prefix.size())));
        return usages;
    }
    static int Usage(const Client& client, const std::string& name) {
        std::vector<int> usages = Usages(client, name);
        return usages.empty() ? -1 : usages.back();
    }
    // Waits until name's usage has grown by minutes from now on.
    static bool Grows(const Client& client, const std::string& name, int minutes) {
        const int from = Usage(client, name);
        return PumpFor([&] { return Usage(client, name) >= from + minutes; });
    }
    // Starts the service with kid's limit on bus and, once client hears it, logs kid on in the
    // sessions c1 and c2.
    void StartAndLogKidOnTwice(int limit, zub::test::LogindBus& bus, Client& client) {
        StoreKid(limit);
        StartService();
        ASSERT_TRUE(client.Connect());
        ASSERT_TRUE(PumpFor([&] { return Usage(client, "kid") == 0; }));
        for (const char* id : {"c1", "c2"}) {
            bus.AddSession(id, kKidUid, "kid", true);
            bus.EmitSessionNew(id);
        }
    }
    // Waits until the log holds count INFO lines.
    bool InfoLines(size_t count) {
        return PumpFor([&] { return log.Texts("INFO").size() >= count; });
    }

    static constexpr const char* kSisLine = "sis:x:1502:1502::/nonexistent:/bin/sh\n";
    const std::string simulating_ =
        " already logged in before the service was started, simulating logon message.";
};

// Each check adds exactly one minute: the counting never stopped.
::testing::AssertionResult CountedEveryCheck(const std::vector<int>& usages) {
    for (size_t i = 1; i < usages.size(); ++i)
        if (usages[i] != usages[i - 1] + 1)
            return ::testing::AssertionFailure()
                   << "usage " << usages[i - 1] << " then " << usages[i];
    return ::testing::AssertionSuccess();
}

// The child of the account kid, on the distribution's own bus policy, addresses logind's signals
// to the service's connections: its own logoff, its own switch away, a switch to its sister's
// unused session, thousands of announcements of sessions that do not exist, and the bus's
// announcement of a new owner of logind's name.
TEST_F(E2eLogind, ForgedSignalsOfAnotherAccountChangeNothing) {
    StoreKid(600);
    zub::test::LogindBus bus(zub::test::LogindBus::Policy::Stock);
    bus.AddSession("c1", kKidUid, "kid", true);
    bus.AddSession("c2", kSisUid, "sis", false);
    StartService();
    Client client;
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(InfoLines(5));
    ASSERT_TRUE(PumpFor([&] { return Usage(client, "kid") >= 2; }));
    const std::vector<std::string> started = log.Texts("INFO");
    const size_t queries = bus.Queries().size();

    zub::test::Forger forger(zub::test::ConnectionsOf(service_));
    forger.SessionRemoved("c1");
    forger.ActiveChanged("c1", false);
    forger.ActiveChanged("c2", true);
    forger.SessionNews(3000, 4096);
    forger.NameOwnerChanged(100, "", ":1.1");
    ASSERT_TRUE(Grows(client, "kid", 5));

    EXPECT_TRUE(CountedEveryCheck(Usages(client, "kid")));
    for (int usage : Usages(client, "sis"))
        EXPECT_EQ(usage, 0);
    EXPECT_EQ(log.Texts("INFO"), started);
    // Not even a question to logind: nothing of the forgeries was taken up.
    EXPECT_EQ(bus.Queries().size(), queries);
    // logind's own word still counts.
    bus.EndSession("c1");
    ASSERT_TRUE(InfoLines(started.size() + 1));
    EXPECT_EQ(log.Texts("INFO").back(), "User kid logged off.");
    EXPECT_EQ(Terminate(), 0);
}

TEST_F(E2eLogind, ASecondSessionThatSwitchesAwayOrEndsLeavesTheFirstCounting) {
    zub::test::LogindBus bus;
    Client client;
    ASSERT_NO_FATAL_FAILURE(StartAndLogKidOnTwice(100000, bus, client));
    ASSERT_TRUE(InfoLines(2));
    ASSERT_TRUE(Grows(client, "kid", 2));

    bus.SetActive("c2", false);
    ASSERT_TRUE(InfoLines(3));
    ASSERT_TRUE(Grows(client, "kid", 3));
    bus.EndSession("c2");
    ASSERT_TRUE(InfoLines(4));
    ASSERT_TRUE(Grows(client, "kid", 3));

    EXPECT_THAT(log.Texts("INFO"), ElementsAre("User kid logged on.", "User kid logged on.",
                                               "User kid disconnected.", "User kid logged off."));
    std::vector<int> usages = Usages(client, "kid");
    usages.erase(usages.begin(), std::find(usages.begin(), usages.end(), 1));
    EXPECT_TRUE(CountedEveryCheck(usages));
    EXPECT_EQ(Terminate(), 0);
}

TEST_F(E2eLogind, AtTheLimitEverySessionOfTheAccountIsEnded) {
    zub::test::LogindBus bus;
    Client client;
    ASSERT_NO_FATAL_FAILURE(StartAndLogKidOnTwice(100000, bus, client));
    // The limit comes once both sessions are on, however slowly a busy machine brings the second.
    ASSERT_TRUE(InfoLines(2));
    StoreKid(1);
    ASSERT_TRUE(PumpFor([&] { return !bus.HasSession("c1") && !bus.HasSession("c2"); }));
    ASSERT_TRUE(InfoLines(5));
    EXPECT_THAT(bus.MethodCalls("TerminateSession"), UnorderedElementsAre("c1", "c2"));
    // Both ended at the one forced logoff.
    EXPECT_THAT(log.Texts("WARNING"),
                ElementsAre("User kid did not logoff, forcing logoff from ZUB service."));
    EXPECT_THAT(log.Texts("INFO"),
                ElementsAre("User kid logged on.", "User kid logged on.",
                            "User kid has reached its time limit for today, sending logoff "
                            "message.",
                            "User kid logged off.", "User kid logged off."));
    EXPECT_EQ(Terminate(), 0);
}

// Restarted (an update, say) while kid and mum are at the computer and sis has switched away on
// the same seat: kid and mum count on, and sis counts again once she is back.
TEST_F(E2eLogind, AfterARestartEverySessionCounts) {
    zub::test::LogindBus bus;
    StartService();
    bus.AddSession("c1", kKidUid, "kid", true);
    bus.AddSession("c2", kMumUid, "mum", true);
    bus.AddSession("c3", kSisUid, "sis", false);
    for (const char* id : {"c1", "c2", "c3"})
        bus.EmitSessionNew(id);
    ASSERT_TRUE(InfoLines(4));
    ASSERT_EQ(Terminate(), 0);

    const size_t before = log.Texts("INFO").size();
    StartService();
    Client client;
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(InfoLines(before + 7));
    std::vector<std::string> info = log.Texts("INFO");
    EXPECT_THAT(
        std::vector<std::string>(info.begin() + static_cast<std::ptrdiff_t>(before), info.end()),
        ElementsAre("User kid" + simulating_, "User kid logged on.", "User mum" + simulating_,
                    "User mum logged on.", "User sis" + simulating_, "User sis logged on.",
                    "User sis disconnected."));
    const int kid = Usage(client, "kid"), mum = Usage(client, "mum");
    ASSERT_TRUE(PumpFor([&] { return Usage(client, "kid") >= kid + 3; }));
    ASSERT_TRUE(PumpFor([&] { return Usage(client, "mum") >= mum + 3; }));
    EXPECT_THAT(Usages(client, "sis"), ::testing::Each(0));

    bus.SetActive("c3", true);
    ASSERT_TRUE(InfoLines(before + 8));
    EXPECT_EQ(log.Texts("INFO").back(), "User sis connected.");
    ASSERT_TRUE(Grows(client, "sis", 3));
    EXPECT_EQ(Terminate(), 0);
}

// logind restarted (an upgrade) while kid logged off, mum logged on and sis switched to her
// session: the service sees each with its line as soon as the new logind has its name, with no
// other event to wake it, and counts by them.
TEST_F(E2eLogind, ARestartOfLogindIsCaughtUpWith) {
    zub::test::LogindBus bus;
    bus.AddSession("c1", kKidUid, "kid", true);
    bus.AddSession("c3", kSisUid, "sis", false);
    StartService();
    Client client;
    ASSERT_TRUE(client.Connect());
    // The simulated logons of both, and sis's disconnect.
    ASSERT_TRUE(InfoLines(5));
    ASSERT_TRUE(Grows(client, "kid", 1));

    bus.RestartLogind([&] {
        bus.AddSession("c2", kMumUid, "mum", true);
        bus.AddSession("c3", kSisUid, "sis", true);
    });
    ASSERT_TRUE(InfoLines(8));
    std::vector<std::string> info = log.Texts("INFO");
    EXPECT_THAT(
        std::vector<std::string>(info.begin() + 5, info.end()),
        UnorderedElementsAre("User kid logged off.", "User mum logged on.", "User sis connected."));
    ASSERT_TRUE(Grows(client, "mum", 3));
    ASSERT_TRUE(Grows(client, "sis", 1));
    const int kid = Usage(client, "kid");
    ASSERT_TRUE(Grows(client, "mum", 2));
    EXPECT_EQ(Usage(client, "kid"), kid);

    bus.EndSession("c2");
    ASSERT_TRUE(InfoLines(9));
    EXPECT_THAT(log.Texts("INFO"), ::testing::SizeIs(9));
    EXPECT_EQ(log.Texts("INFO").back(), "User mum logged off.");
    EXPECT_EQ(Terminate(), 0);
}

}  // namespace
}  // namespace zub::service::test
