// What the minute check does to the hive: one commit a check, the hive free for other writers
// while the check runs, and the save errors of a commit that failed.

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "platform/core/Environment.h"
#include "platform/registry/PgConnection.h"
#include "service/tests/CheckFixture.h"
#include "testsupport/Deadlines.h"
#include "testsupport/PgServer.h"

namespace zub::service::test {
namespace {

using ::testing::ElementsAre;

using CheckStore = CheckFixture;

// The hive's file change counter, which each committed transaction moves by one.
uint32_t ChangeCounter() {
    std::ifstream file(env::MachineHivePath(), std::ios::binary);
    unsigned char header[28] = {};
    file.read(reinterpret_cast<char*>(header), sizeof header);
    return uint32_t{header[24]} << 24 | uint32_t{header[25]} << 16 | uint32_t{header[26]} << 8 |
           header[27];
}

// From now on every write to the hive fails, for every connection, as it does on a full disk;
// reads go on.
void RefuseWrites() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(env::MachineHivePath().c_str(), &db), SQLITE_OK);
    std::string sql;
    for (const char* table : {"keys", "key_values"})
        for (const char* change : {"INSERT", "UPDATE", "DELETE"})
            sql += std::string("CREATE TRIGGER refuse_") + change + "_" + table + " BEFORE " +
                   change + " ON " + table + " BEGIN SELECT RAISE(ABORT, 'disk full'); END;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST_F(CheckStore, EachCheckIsOneCommitAlsoWhenItCreatesKeys) {
    AddAccount("alice");
    AddAccount("bob");
    AddAccount("newkid", false);
    LogOn("alice", 1);
    LogOn("newkid", 2);
    uint32_t before = ChangeCounter();
    Check();
    EXPECT_EQ(ChangeCounter(), before + 1);
    EXPECT_EQ(StoredValue("alice\\Computers\\testhost", "TimeUsageMon"), 1);
    EXPECT_EQ(StoredValue("bob\\Computers\\testhost", "TimeUsageMon"), 0);
    EXPECT_EQ(StoredValue("newkid", "AllowBeginMon"), 7) << "the new account's key is made";
    EXPECT_EQ(StoredValue("newkid\\Computers\\testhost", "TimeUsageMon"), 1);
    before = ChangeCounter();
    Check(2);
    EXPECT_EQ(ChangeCounter(), before + 2);
    EXPECT_EQ(StoredValue("newkid\\Computers\\testhost", "TimeUsageMon"), 3);
}

// The manager saves while the check runs: its commit does not wait for the check's end.
TEST_F(CheckStore, AnotherWriterIsNotHeldUpByARunningCheck) {
    AddAccount("alice");
    AddAccount("bob");
    LogOn("bob", 3);
    bool written = false;
    notices.onSend = [&](const std::string& text) {
        if (text != "42, alice, 0")
            return;
        auto manager = std::async(std::launch::async, [] {
            registry::Registry reg;
            return reg.OpenKey(std::string(UsersKeyPath) + "bob", false) &&
                   reg.WriteInteger("TimeLimitMon", 90) && reg.CloseKey();
        });
        ASSERT_EQ(manager.wait_for(zub::test::kWaitDeadline), std::future_status::ready);
        written = manager.get();
    };
    Check();
    EXPECT_TRUE(written);
    EXPECT_EQ(StoredValue("bob", "TimeLimitMon"), 90);
    EXPECT_EQ(StoredValue("bob\\Computers\\testhost", "TimeUsageMon"), 1);
}

// Keys deleted after the check read them: the commit of those users' usage fails, and each of
// them gets the save error, now after the rows of every user; the others are stored.
TEST_F(CheckStore, AFailedCommitLogsTheSaveErrorOfEachUserItHeld) {
    prefs.UseDebugLogging = true;
    for (const char* name : {"alice", "bob", "carl"})
        AddAccount(name);
    for (const char* name : {"alice", "bob", "carl"})
        LogOn(name, 1);
    Check();
    log.Clear();
    notices.Clear();
    notices.onSend = [&](const std::string& text) {
        if (text != "42, carl, 2")
            return;
        registry::Registry reg;
        for (const char* name : {"alice", "bob"})
            ASSERT_TRUE(reg.DeleteKey(std::string(UsersKeyPath) + name + "\\Computers"));
    };
    Check();
    std::vector<LogLine> lines = log.Lines();
    ASSERT_GE(lines.size(), 3u);
    const LogLine error{"ERROR", "Could not save user administration to the local registry."};
    EXPECT_THAT(std::vector<LogLine>(lines.end() - 3, lines.end()),
                ElementsAre(error, error, LogLine{"DEBUG", "Finished checking time limits."}));
    EXPECT_EQ(StoredValue("carl\\Computers\\testhost", "TimeUsageMon"), 2);
    EXPECT_EQ(StoredValue("alice\\Computers\\testhost", "TimeUsageMon"), -1);
    EXPECT_THAT(notices.Texts(), ElementsAre("42, alice, 2", "42, bob, 2", "42, carl, 2"));

    // The next check makes the keys again and counts on from memory.
    notices.onSend = nullptr;
    log.Clear();
    Check();
    EXPECT_EQ(StoredValue("alice\\Computers\\testhost", "TimeUsageMon"), 3);
}

// A store that takes no write at all: each user's save error is logged once a check, not once
// per value or per pass, and the count goes on in memory.
TEST_F(CheckStore, AStoreThatRefusesWritesLogsEachUsersSaveErrorOnceACheck) {
    for (const char* name : {"alice", "bob", "carl"})
        AddAccount(name);
    LogOn("alice", 1);
    LogOn("bob", 2);
    RefuseWrites();
    const std::string error = "Could not save user administration to the local registry.";
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        log.Clear();
        Check();
        const std::vector<std::string> errors = log.Texts("ERROR");
        EXPECT_EQ(std::count(errors.begin(), errors.end(), error), 3);
        EXPECT_EQ(errors.size(), 3u);
    }
    EXPECT_THAT(notices.Texts(), ::testing::Contains("42, alice, 2"));
    EXPECT_EQ(StoredValue("alice\\Computers\\testhost", "TimeUsageMon"), -1);
}

// Remote mode with the network computer's port closed: each save fails at once, and its fallback
// into this computer's hive fails again at the check's commit.
class CheckStoreUnreachable : public CheckFixture {
  protected:
    void SetUp() override {
        registry::pg::ForgetFailures();
        prefs.UseRemoteRegistry = true;
        prefs.RemoteRegistry = "127.0.0.1";
    }
    void TearDown() override { registry::pg::ForgetFailures(); }

    zub::test::ClosedPort closed_;
    zub::test::ScopedEnv port_{"PGPORT", closed_.Port()};
};

// A save that failed at once is not logged again when the commit of its fallback fails too.
TEST_F(CheckStoreUnreachable, EachUsersSaveErrorIsLoggedOnceACheck) {
    for (const char* name : {"alice", "bob", "carl"})
        AddAccount(name);
    LogOn("alice", 1);
    LogOn("bob", 2);
    RefuseWrites();
    const std::string read = "Could not read user administration from the remote registry.";
    const std::string save = "Could not save user administration to the remote registry.";
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        log.Clear();
        Check();
        EXPECT_THAT(log.Texts("ERROR"), ElementsAre(read, save, save, save));
    }
    EXPECT_THAT(notices.Texts(), ::testing::Contains("42, alice, 2"));
    EXPECT_EQ(StoredValue("alice\\Computers\\testhost", "TimeUsageMon"), -1);
}

}  // namespace
}  // namespace zub::service::test
