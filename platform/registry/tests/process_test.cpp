// Several processes on one hive at once, and a writer killed in the middle of its commits.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/tests/Subprocess.h"
#include "testsupport/TempDir.h"

namespace zub::registry {
namespace {

class ProcessTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    // Declared after dir_, so it is built once the directory exists and destroyed before the
    // directory goes.
    test::ScopedStores stores_{dir_};
};

TEST_F(ProcessTest, ConcurrentWritersLoseNothingAndReadersSeeWholeCommits) {
    constexpr int kCount = 150;
    std::string stop = dir_.File("stop");
    helper::Child one, two, group, checker;
    // The two writers name the same key in different case, so all 2 × 150 = 300 values land in one
    // key, each named tag_n with n as its data, as the checks below expect.
    helper::Spawn(one, {"write", "Shared\\Key", "one", std::to_string(kCount)});
    helper::Spawn(two, {"write", "shared\\KEY", "two", std::to_string(kCount)});
    helper::Spawn(group, {"group", "Group", std::to_string(kCount)});
    // The checker reads Group until the stop file exists; its output is parsed below as a read
    // count, and a non-zero exit marks a torn commit.
    helper::Spawn(checker, {"check", "Group", stop});
    EXPECT_EQ(one.Wait(), 0);
    EXPECT_EQ(two.Wait(), 0);
    EXPECT_EQ(group.Wait(), 0);
    // The stop file is made only after every writer has exited, so the checker's reads overlap all
    // the commits.
    std::ofstream(stop) << "";
    std::string reads = checker.ReadAll();
    EXPECT_EQ(checker.Wait(), 0) << "a reader saw a torn commit";
    // An empty output becomes 0, so std::stoi does not throw and the check fails plainly.
    EXPECT_GT(std::stoi(reads.empty() ? "0" : reads), 0);

    Registry reg;
    ASSERT_TRUE(reg.OpenKey("Shared\\Key", false));
    std::vector<std::string> names;
    ASSERT_TRUE(reg.GetValueNames(names));
    EXPECT_EQ(names.size(), 2u * kCount);
    for (const char* tag : {"one", "two"})
        for (int n = 0; n < kCount; ++n) {
            int32_t v = -1;
            EXPECT_TRUE(reg.ReadInteger(std::string(tag) + "_" + std::to_string(n), v));
            EXPECT_EQ(v, n);
        }
}

// Processes that all find a zero-length hive make one hive of it together: one makes the schema,
// the others wait for it and use it, and no write is lost.
TEST_F(ProcessTest, ProcessesThatAllFindAnEmptyHiveShareOneHive) {
    constexpr int kWriters = 4, kCount = 20;
    // A zero-length machine.db exists before any writer starts, so every writer finds it empty.
    std::ofstream(dir_.File("machine.db")).close();
    std::vector<helper::Child> writers(kWriters);
    for (int w = 0; w < kWriters; ++w)
        helper::Spawn(writers[w],
                      {"write", "Shared\\Key", "w" + std::to_string(w), std::to_string(kCount)});
    for (helper::Child& writer : writers)
        EXPECT_EQ(writer.Wait(), 0);
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("Shared\\Key", false)) << StatusText(reg.LastStatus());
    std::vector<std::string> names;
    ASSERT_TRUE(reg.GetValueNames(names));
    // 4 writers × 20 values gives 80 names; a lost schema or a lost write shows as fewer.
    EXPECT_EQ(names.size(), static_cast<size_t>(kWriters * kCount));
}

TEST_F(ProcessTest, AWriterKilledMidCommitLeavesEveryCommittedValue) {
    for (int killAfter : {5, 40, 120}) {
        helper::Child writer;
        helper::Spawn(writer, {"crash", "Crash" + std::to_string(killAfter)});
        // Each line the crash writer prints is the number of a value it has committed; lines past
        // killAfter may also have arrived before the kill.
        std::string lines = writer.KillAfterLines(killAfter);
        ASSERT_TRUE(writer.killed) << "the writer stopped early";

        std::istringstream committed(lines);
        std::vector<int> done;
        for (std::string line; std::getline(committed, line);)
            done.push_back(std::stoi(line));
        ASSERT_GE(static_cast<int>(done.size()), killAfter);

        // A reader cannot roll back the commit the writer left half done: until a writer has
        // opened the hive, a read either sees the committed state or fails plainly.
        {
            Registry ro(Access::ReadOnly);
            if (!ro.KeyExists("Crash" + std::to_string(killAfter) + "\\K0")) {
                // If K0 is not found, only StoreUnavailable is accepted, not NotFound.
                EXPECT_EQ(ro.LastStatus(), Status::StoreUnavailable);
            }
        }
        // The read-write pass comes first, so the read-only pass runs after a writer has opened
        // the hive and must then find every committed value.
        for (Access access : {Access::ReadWrite, Access::ReadOnly}) {
            Registry reg(access);
            for (int n : done) {
                std::string key =
                    "Crash" + std::to_string(killAfter) + "\\K" + std::to_string(n % 7);
                ASSERT_TRUE(reg.OpenKey(key, false)) << StatusText(reg.LastStatus());
                int32_t v = -1;
                EXPECT_TRUE(reg.ReadInteger("V" + std::to_string(n), v)) << n;
                EXPECT_EQ(v, n);
                reg.CloseKey();
            }
        }
        // A fresh commit after the crash shows the hive still takes writes.
        Registry reg;
        ASSERT_TRUE(reg.OpenKey("Crash" + std::to_string(killAfter) + "\\K0", false));
        EXPECT_TRUE(reg.WriteInteger("After", 1));
        EXPECT_TRUE(reg.CloseKey());
    }
}

TEST_F(ProcessTest, ACommitToAKeyAnotherProcessDeletedFails) {
    {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey("System\\ZUB\\Users\\anna\\Computers\\PC1", true));
        reg.WriteInteger("TimeUsageMon", 1);
        ASSERT_TRUE(reg.CloseKey());
    }
    Registry service;
    ASSERT_TRUE(service.OpenKey("System\\ZUB\\Users\\anna\\Computers\\PC1", true));
    // This write stays pending in the service handle until CloseKey commits it.
    service.WriteInteger("TimeUsageMon", 2);
    helper::Child manager;
    // The child deletes the tree under anna, which holds the service's open key.
    helper::Spawn(manager, {"delete", "System\\ZUB\\Users\\anna"});
    ASSERT_EQ(manager.Wait(), 0);
    // The commit must fail rather than bring the deleted tree back.
    EXPECT_FALSE(service.CloseKey());
    EXPECT_EQ(service.LastStatus(), Status::NotFound);
    EXPECT_FALSE(service.KeyExists("System\\ZUB\\Users\\anna"));
}

}  // namespace
}  // namespace zub::registry
