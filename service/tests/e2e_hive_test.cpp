// The real ZUBsvc against an ordinary account that holds every lock it can get on the files of the
// hive's folder, as a child who wants more time would: the counting, the administrator's saves,
// a restart and the agents' reading all go on. And the hive of an older version that every
// account could open, and a copy for the agents that a full disk keeps from being written.

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/core/Environment.h"
#include "platform/registry/Registry.h"
#include "service/tests/E2eFixture.h"
#include "testsupport/AccountProcess.h"

namespace zub::service::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

class HiveE2e : public E2e {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run processes as another account";
    }

    // Both accounts have their keys before the start, so that no check logs an ERROR line for a
    // key that it has to make.
    static void StoreAccounts(int kidsLimit) {
        StoreKid(kidsLimit);
        TZubUser mum;
        mum.Username = "mum";
        ASSERT_TRUE(mum.SaveToRegistry(false, "", true, false, false));
    }

    // Starts the service and, once client is served, logs the kid on.
    void StartWithTheKidAtTheComputer(zub::test::LogindBus& bus, Client& client) {
        StartService();
        ASSERT_TRUE(client.Connect());
        ASSERT_TRUE(PumpFor([&] { return client.Has("42, kid, 0"); }));
        bus.AddSession("c1", kKidUid, "kid", true);
        bus.EmitSessionNew("c1");
    }

    // A value of today of the kid's record as the store of record holds it, on the service's
    // date.
    static int32_t StoredKid(int32_t TZubUser::*today) {
        TZubUser kid;
        kid.Username = "kid";
        kid.LoadFromRegistry(false, "", true);
        return kid.*today;
    }
    static int32_t StoredUsage() { return StoredKid(&TZubUser::TodaysTimeUsage); }

    // Reads lines of the locker until it has said each of lines.
    static bool Said(zub::test::AccountProcess& process, std::set<std::string> lines) {
        while (!lines.empty()) {
            std::optional<std::string> line = process.ReadLine();
            if (!line)
                return false;
            lines.erase(*line);
        }
        return true;
    }

    // What the agent reads now.
    static std::string Ask(zub::test::AccountProcess& agent) {
        if (!agent.WriteLine("read"))
            return "(agent gone)";
        return agent.ReadLine().value_or("(no answer)");
    }

    // The highest usage of the kid that client has been told.
    static int LastReported(const Client& client) {
        int last = -1;
        for (const std::string& text : client.received)
            if (text.rfind("42, kid, ", 0) == 0)
                last = std::max(last, std::stoi(text.substr(9)));
        return last;
    }

    std::string AgentReader() const {
        const char* dir = std::getenv("ZUB_HELPER_DIR");
        return std::string(dir ? dir : ".") + "/agent_reader";
    }

    // The service's day (ZUB_CLOCK_START): a Wednesday, the ninth day of the year.
    struct ServiceDay : FakeClock {
        ServiceDay() { SetLocal(2030, 1, 9, 12); }
    } clock_;
    ScopedClock scopedClock_{clock_};
};

// Every check stores its minute, the manager's saves succeed and reach an agent that started
// before them, and a restart loses no minute, while another account holds a read transaction
// and a read lock over every byte of every file of the hive's folder that it can open.
TEST_F(HiveE2e, LocksOfAnotherAccountOnEveryFileItCanOpenHoldUpNothing) {
    StoreAccounts(600);
    zub::test::LogindBus bus;
    zub::test::AccountProcess locker({ZUB_HIVE_LOCKER, dir_.Path()});
    ASSERT_TRUE(Said(locker, {"held machine.public.db", "refused machine.db"}));
    zub::test::AccountProcess agent({AgentReader(), "kid"});
    EXPECT_EQ(Ask(agent),
              std::string("control=1 limit=600 bonus=0 usage=0 warning=") + DefaultMsgWarningText);

    Client client;
    StartWithTheKidAtTheComputer(bus, client);
    for (int minute = 1; minute <= 3; ++minute) {
        ASSERT_TRUE(PumpFor([&] { return client.Has("42, kid, " + std::to_string(minute)); }));
        ASSERT_TRUE(PumpFor([&] { return StoredUsage() >= minute; }))
            << "minute " << minute << " is not stored";
    }

    // The manager's bonus save and its preferences save, then its reset request.
    TZubUser kid;
    kid.Username = "kid";
    kid.LoadFromRegistry(false, "", false);
    kid.BonusTime = 15;
    kid.BonusDayOfYear = 9;
    ASSERT_TRUE(kid.SaveToRegistry(false, "", true, false, false));
    TZubPrefs prefs;
    ReadPrefs(prefs);
    prefs.MsgWarningText = "Only %d minutes left.";
    ASSERT_TRUE(WritePrefs(prefs));
    ASSERT_TRUE(client.Send("40, ZUBsvc"));
    ASSERT_TRUE(PumpFor([&] { return client.Has("41, All"); }));
    const std::string seen = Ask(agent);
    EXPECT_THAT(seen, HasSubstr("bonus=15"));
    EXPECT_THAT(seen, HasSubstr("warning=Only %d minutes left."));
    EXPECT_THAT(seen, Not(HasSubstr("usage=0 "))) << "the agent reads the stored usage";

    // A restart while the locks are held.
    const int counted = LastReported(client);
    ASSERT_EQ(Terminate(), 0);
    const int stored = StoredUsage();
    EXPECT_GE(stored, counted) << "a counted minute was not stored";
    StartService();
    Client again;
    ASSERT_TRUE(again.Connect());
    ASSERT_TRUE(PumpFor([&] { return again.Has("42, kid, " + std::to_string(stored + 1)); }));

    EXPECT_THAT(log.Texts("ERROR"), IsEmpty());
    EXPECT_TRUE(locker.Running());
    EXPECT_TRUE(Said(locker, {"held machine.public.db"})) << "the locker holds the new copies";
    EXPECT_EQ(Terminate(), 0);
}

// An older version left the hive readable by every account, and a child opened it and locks it:
// at its start the service makes the hive root's alone, with all its data, on a file the child
// holds nothing of, and publishes the copy.
TEST_F(HiveE2e, AHiveThatOthersCouldOpenIsMadeRootsAloneAtTheStart) {
    StoreAccounts(600);
    ASSERT_EQ(chmod(env::MachineHivePath().c_str(), 0644), 0);
    ASSERT_EQ(unlink(env::MachineHiveCopyPath().c_str()), 0);
    const ino_t old = StatOf(env::MachineHivePath()).st_ino;
    zub::test::LogindBus bus;
    zub::test::AccountProcess locker({ZUB_HIVE_LOCKER, dir_.Path()});
    ASSERT_TRUE(Said(locker, {"held machine.db"}));

    Client client;
    StartWithTheKidAtTheComputer(bus, client);
    EXPECT_EQ(StatOf(env::MachineHivePath()).st_mode & 07777, 0600u);
    EXPECT_NE(StatOf(env::MachineHivePath()).st_ino, old);
    EXPECT_EQ(StatOf(env::MachineHiveCopyPath()).st_mode & 07777, 0644u);
    EXPECT_EQ(StoredKid(&TZubUser::TodaysTimeLimit), 600);
    ASSERT_TRUE(PumpFor([&] { return client.Has("42, kid, 2"); }));
    ASSERT_TRUE(PumpFor([&] { return StoredUsage() >= 2; }));
    EXPECT_THAT(log.Texts("ERROR"), IsEmpty());
    EXPECT_EQ(Terminate(), 0);
}

// The disk of the hive is full when the service starts: the counting goes on in the hive, one line
// tells of the copy, and the agents keep the copy they had.
TEST_F(HiveE2e, ACopyThatCannotBeWrittenIsLoggedOnceAndTheCountingGoesOn) {
    zub::test::ScopedTmpfs disk(dir_.File("disk"), 1 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Why();
    zub::test::ScopedEnv hive(env::kMachineHiveVar, dir_.File("disk/machine.db"));
    StoreAccounts(600);
    {
        // A hive whose copy needs more room than a check's journal.
        registry::Registry reg;
        ASSERT_TRUE(reg.OpenKey("Filler", true));
        ASSERT_TRUE(reg.WriteString("Blob", std::string(256 * 1024, 'x')));
        ASSERT_TRUE(reg.CloseKey());
    }
    const std::string kept = Contents(env::MachineHiveCopyPath());
    ASSERT_TRUE(disk.FillLeaving(dir_.File("disk/filler"), 64 * 1024));

    zub::test::LogindBus bus;
    Client client;
    StartWithTheKidAtTheComputer(bus, client);
    ASSERT_TRUE(PumpFor([&] { return StoredUsage() >= 3; })) << "the counting stopped";
    EXPECT_TRUE(Contents(env::MachineHiveCopyPath()) == kept) << "the copy in place changed";
    EXPECT_THAT(log.Texts("ERROR"), SizeIs(1));
    EXPECT_THAT(log.Texts("ERROR"),
                Contains(StartsWith("Could not write the registry copy " +
                                    env::MachineHiveCopyPath() + " for the desktop programs: ")));
    EXPECT_EQ(Terminate(), 0);
}

}  // namespace
}  // namespace zub::service::test
