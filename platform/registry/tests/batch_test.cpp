// Commit batches and read-ahead on real hive files: what a batch stores and when, how its
// failures are told, one journal flush a batch, a writer killed mid-batch, and the view a
// read-ahead gives.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/tests/Subprocess.h"
#include "testsupport/TempDir.h"

namespace zub::registry {
namespace {

using Owners = std::vector<int64_t>;

// Each test gets a fresh temporary directory for the machine hive, plus helpers that commit a
// value at once, read one from a thread with no batch or read-ahead, and read the hive's change
// counter straight from its file.
class BatchTest : public ::testing::Test {
  protected:
    // Opens with create, writes and closes, so outside a batch the value is committed at once. A
    // failed ASSERT returns only from this helper, and the test's later checks then fail instead.
    void Put(const std::string& key, const std::string& name, int32_t value) {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(key, true)) << StatusText(reg.LastStatus());
        ASSERT_TRUE(reg.WriteInteger(name, value));
        ASSERT_TRUE(reg.CloseKey());
    }
    // The value as another thread reads it, with no batch or read-ahead of this one; -1 when
    // it cannot be read.
    static int32_t Stored(const std::string& key, const std::string& name) {
        // A key that cannot be opened leaves this -1 for the caller to check.
        int32_t v = -1;
        // A batch and a read-ahead belong to one thread, so a fresh thread sees only what the hive
        // file holds. Capturing by reference is valid because of the join before returning.
        std::thread([&] {
            Registry reg(Access::ReadOnly);
            if (reg.OpenKey(key, false))
                reg.ReadInteger(name, v);
        }).join();
        return v;
    }
    static bool Exists(const std::string& key) {
        bool exists = false;
        std::thread([&] { exists = Registry(Access::ReadOnly).KeyExists(key); }).join();
        return exists;
    }
    // The hive's file change counter, which each committed transaction moves by one.
    uint32_t ChangeCounter() {
        // In the SQLite file format, bytes 24 to 27 of the header hold the file change counter,
        // big-endian. If the file is missing or short, the zero-filled header gives 0.
        std::ifstream file(dir_.File("machine.db"), std::ios::binary);
        unsigned char header[28] = {};
        file.read(reinterpret_cast<char*>(header), sizeof header);
        // Big-endian assembly: bytes 00 00 01 02 give 258.
        return uint32_t{header[24]} << 24 | uint32_t{header[25]} << 16 | uint32_t{header[26]} << 8 |
               header[27];
    }

    test::TempDir dir_;
    // Constructed from dir_, which is declared first and so built first; the tests then find the
    // hive at dir_.File("machine.db").
    test::ScopedStores stores_{dir_};
};

TEST_F(BatchTest, NothingIsStoredBeforeFinishAndEverythingAtOnceAfter) {
    Put("Users\\anna", "Limit", 60);
    // Taken after Put, so Put's own commit is already counted and any later move belongs to the
    // batch.
    const uint32_t before = ChangeCounter();
    CommitBatch batch;
    ASSERT_TRUE(batch.Gathering());
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("Users\\anna", false));
    ASSERT_TRUE(reg.WriteInteger("Limit", 90));
    // Inside a batch, CloseKey gathers the changes and reports success before anything reaches the
    // file.
    ASSERT_TRUE(reg.CloseKey()) << "a gathered commit succeeds";
    // Created in the batch, with and without values, below a parent that is new as well.
    ASSERT_TRUE(reg.OpenKey("Users\\bert\\Computers\\PC1", true));
    ASSERT_TRUE(reg.WriteInteger("TimeUsageMon", 5));
    // The leading "\" makes the path absolute. Without it, the path would be taken below the key
    // this handle has open.
    ASSERT_TRUE(reg.OpenKey("\\Users\\carl", true));
    ASSERT_TRUE(reg.CloseKey());

    EXPECT_EQ(Stored("Users\\anna", "Limit"), 60);
    EXPECT_FALSE(Exists("Users\\bert"));
    Registry same;
    EXPECT_FALSE(same.KeyExists("Users\\carl")) << "this thread too sees the hive as it was";
    EXPECT_EQ(ChangeCounter(), before);

    // Finish returns the owners whose commits failed; an empty list means every commit was stored.
    EXPECT_EQ(batch.Finish(), Owners{});
    EXPECT_FALSE(batch.Gathering());
    EXPECT_EQ(ChangeCounter(), before + 1) << "one transaction for the whole batch";
    EXPECT_EQ(Stored("Users\\anna", "Limit"), 90);
    EXPECT_EQ(Stored("Users\\bert\\Computers\\PC1", "TimeUsageMon"), 5);
    EXPECT_TRUE(Exists("Users\\carl"));
    Registry after;
    ASSERT_TRUE(after.OpenKey("Users\\bert", false));
    std::vector<std::string> names;
    ASSERT_TRUE(after.GetKeyNames(names));
    EXPECT_EQ(names, std::vector<std::string>{"Computers"});
}

// Two handles in one batch open the same unstored key with create. Per CommitAll's rules, the
// first commit creates it and the second takes it as it then exists, so both values land in one
// key.
TEST_F(BatchTest, AKeyMadeInABatchIsMadeOnceAndTakesLaterCommits) {
    CommitBatch batch;
    for (int n = 1; n <= 2; ++n) {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey("New\\Key", true));
        ASSERT_TRUE(reg.WriteInteger("V" + std::to_string(n), n));
        ASSERT_TRUE(reg.CloseKey());
    }
    ASSERT_TRUE(batch.Finish().empty());
    EXPECT_EQ(Stored("New\\Key", "V1"), 1);
    EXPECT_EQ(Stored("New\\Key", "V2"), 2);
}

// The batch's file does not exist yet: the commit makes it, its owner's alone, and its copy for
// everyone else.
TEST_F(BatchTest, ABatchOnAMissingHiveMakesTheHive) {
    CommitBatch batch;
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("A\\B", true)) << StatusText(reg.LastStatus());
    ASSERT_TRUE(reg.CloseKey());
    struct stat st {};
    // Opening with create inside the batch made no file; only Finish's commit creates the hive.
    EXPECT_NE(stat(dir_.File("machine.db").c_str(), &st), 0);
    ASSERT_TRUE(batch.Finish().empty());
    ASSERT_EQ(stat(dir_.File("machine.db").c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits before the mode is compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(dir_.File("machine.public.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(Exists("A\\B"));
}

// Each key is updated under its own owner number, and another process deletes the second key
// before Finish. Only that commit fails, and only its owner is reported.
TEST_F(BatchTest, ACommitToAKeyDeletedMeanwhileFailsAloneAndTellsItsOwner) {
    const char* const users[] = {"anna", "bert", "carl"};
    for (const char* user : users)
        Put(std::string("Users\\") + user, "Limit", 60);
    CommitBatch batch;
    // Owner numbers equal the array indices, so owner 1 is the key deleted below.
    for (int64_t owner = 0; owner < 3; ++owner) {
        BatchOwner as(owner);
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(std::string("Users\\") + users[owner], false));
        ASSERT_TRUE(reg.WriteInteger("Limit", 90));
        ASSERT_TRUE(reg.CloseKey());
    }
    {
        // Not gathered: it happens at once, in another process.
        helper::Child manager;
        // The helper's "delete" command runs as a separate process, outside this thread's batch;
        // exit status 0 means it succeeded.
        helper::Spawn(manager, {"delete", "Users\\bert"});
        ASSERT_EQ(manager.Wait(), 0);
    }
    EXPECT_EQ(batch.Finish(), Owners{1});
    EXPECT_EQ(Stored("Users\\anna", "Limit"), 90);
    EXPECT_EQ(Stored("Users\\carl", "Limit"), 90);
    EXPECT_FALSE(Exists("Users\\bert")) << "a late commit never brings a deleted key back";
}

// Nested BatchOwner scopes decide which owner each gathered commit counts under. All three keys
// are deleted before Finish, so every gathered commit fails.
TEST_F(BatchTest, OwnersAreToldOnceInOrderAndUncountedOnesNever) {
    for (const char* key : {"K1", "K2", "K3"})
        Put(key, "V", 0);
    CommitBatch batch;
    auto write = [](const char* key) {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(key, false));
        ASSERT_TRUE(reg.WriteInteger("V", 1));
        ASSERT_TRUE(reg.CloseKey());
    };
    {
        BatchOwner seven(7);
        write("K1");
        {
            // kUncountedCommits overrides owner 7 for this scope only; leaving the scope restores
            // 7 for the K3 write.
            BatchOwner none(kUncountedCommits);
            write("K2");
        }
        write("K3");  // seven again
    }
    // Outside every BatchOwner scope, a commit has no owner and is never reported.
    write("K3");  // no owner given: uncounted
    Registry other;
    for (const char* key : {"K1", "K2", "K3"})
        ASSERT_TRUE(other.DeleteKey(key));
    // Four commits fail, two of them owner 7's (K1 and the first K3 write), yet 7 is listed once.
    // The uncounted ones are not listed.
    EXPECT_EQ(batch.Finish(), Owners{7});
}

// A batch opened while another is gathering does not gather itself. The write goes to the outer
// batch, and the inner Finish neither stores nor reports anything.
TEST_F(BatchTest, ABatchInsideAnotherGathersIntoTheOuter) {
    Put("K", "V", 0);
    CommitBatch outer;
    {
        CommitBatch inner;
        EXPECT_FALSE(inner.Gathering());
        Registry reg;
        ASSERT_TRUE(reg.OpenKey("K", false));
        ASSERT_TRUE(reg.WriteInteger("V", 1));
        ASSERT_TRUE(reg.CloseKey());
        EXPECT_TRUE(inner.Finish().empty());
    }
    EXPECT_EQ(Stored("K", "V"), 0);
    ASSERT_TRUE(outer.Finish().empty());
    EXPECT_EQ(Stored("K", "V"), 1);
}

// The key is opened during the batch but written after Finish. That CloseKey is not gathered into
// the finished batch; it commits directly.
TEST_F(BatchTest, AfterItsBatchAKeyStillOpenCommitsAtOnce) {
    Registry reg;
    {
        CommitBatch batch;
        ASSERT_TRUE(reg.OpenKey("Late\\Key", true));
        ASSERT_TRUE(batch.Finish().empty());
    }
    ASSERT_TRUE(reg.WriteInteger("V", 3));
    ASSERT_TRUE(reg.CloseKey());
    EXPECT_EQ(Stored("Late\\Key", "V"), 3);
}

// The helper's "batchcrash" command prints one batch number per line. It is killed after 3 lines
// and again after 25. Every batch up to the last reported one must hold all ten keys K0 to K9 with
// V equal to its number.
TEST_F(BatchTest, AWriterKilledMidBatchLeavesEveryStoredBatchWhole) {
    for (int killAfter : {3, 25}) {
        const std::string key = "Batch" + std::to_string(killAfter);
        helper::Child writer;
        helper::Spawn(writer, {"batchcrash", key});
        // KillAfterLines also returns output written between the counted lines and the kill, so
        // last may exceed killAfter - 1. For killAfter 3 and output "0\n1\n2\n", last is 2 and
        // last + 1 is 3.
        std::string lines = writer.KillAfterLines(killAfter);
        // killed is true only when Wait saw SIGKILL end the child, so the writer was still running
        // and had not exited on its own.
        ASSERT_TRUE(writer.killed) << "the writer stopped early";

        std::istringstream stored(lines);
        int last = -1;
        for (std::string line; std::getline(stored, line);)
            last = std::stoi(line);
        ASSERT_GE(last + 1, killAfter);
        Registry reg;
        for (int n = 0; n <= last + 1; ++n) {
            // The batch after the last reported one is there whole or not at all.
            const std::string batchKey = "\\" + key + "\\B" + std::to_string(n);
            // Only the unreported batch may be absent. If its key exists, its ten keys are checked
            // like those of any reported batch.
            if (n == last + 1 && !reg.KeyExists(batchKey))
                break;
            for (int k = 0; k < 10; ++k) {
                ASSERT_TRUE(reg.OpenKey(batchKey + "\\K" + std::to_string(k), false)) << n;
                int32_t v = -1;
                EXPECT_TRUE(reg.ReadInteger("V", v));
                EXPECT_EQ(v, n);
            }
        }
        // A fresh commit under the same key shows the hive still takes writes after the
        // interrupted transaction.
        ASSERT_TRUE(reg.OpenKey("\\" + key + "\\After", true));
        EXPECT_TRUE(reg.WriteInteger("V", 1));
        EXPECT_TRUE(reg.CloseKey()) << "the hive takes commits after the crash";
    }
}

// Seeds a small tree: a user key with a value, two subkeys under its Computers key in mixed case,
// and a sibling whose name merely begins with "Users".
class ReadAheadTest : public BatchTest {
  protected:
    void SetUp() override {
        Put("Users\\anna", "Limit", 60);
        Put("Users\\anna\\Computers\\PC2", "Use", 2);
        // Written after PC2 and in lower case, yet GetKeyNames is expected to list it first, so
        // listing order is not write order.
        Put("Users\\anna\\Computers\\pc1", "Use", 1);
        Put("UsersX\\zoe", "Limit", 1);
    }
    // Writes from another thread, outside this one's read-ahead.
    static void Elsewhere(const std::string& key, const std::string& name, int32_t value) {
        // Runs on its own thread, so the write bypasses this thread's read-ahead and commits
        // straight to the hive.
        std::thread([&] {
            Registry reg;
            EXPECT_TRUE(reg.OpenKey(key, true));
            reg.WriteInteger(name, value);
            EXPECT_TRUE(reg.CloseKey());
        }).join();
    }
};

TEST_F(ReadAheadTest, TheSubtreeIsSeenAsItWasAtTheFirstRead) {
    // The prefix carries leading and trailing separators, and the lookups below differ in case
    // from the stored names; all of them reach the same keys.
    ReadAhead ahead("\\Users\\");
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("users\\ANNA", false));
    int32_t v = 0;
    EXPECT_TRUE(reg.ReadInteger("limit", v));
    EXPECT_EQ(v, 60);
    Elsewhere("Users\\anna", "Limit", 61);
    Elsewhere("Users\\anna\\Computers\\PC3", "Use", 3);
    Elsewhere("UsersX\\zoe", "Limit", 2);

    ASSERT_TRUE(reg.OpenKey("\\Users\\anna", false));
    EXPECT_TRUE(reg.ReadInteger("Limit", v));
    EXPECT_EQ(v, 60);
    // Without a leading "\", the path is taken below the key the handle has open, here the
    // Computers key of the user opened above.
    ASSERT_TRUE(reg.OpenKey("Computers", false));
    std::vector<std::string> names;
    ASSERT_TRUE(reg.GetKeyNames(names));
    EXPECT_EQ(names, (std::vector<std::string>{"pc1", "PC2"})) << "in order, case kept";
    EXPECT_FALSE(reg.KeyExists("\\Users\\anna\\Computers\\PC3"));
    EXPECT_FALSE(reg.OpenKey("\\Users\\nobody", false));
    // For a path inside the read subtree, absence is answered from the read-ahead itself.
    EXPECT_EQ(reg.LastStatus(), Status::NotFound);
    // A key outside the subtree, though its name begins alike, is read from the hive.
    ASSERT_TRUE(reg.OpenKey("\\UsersX\\zoe", false));
    EXPECT_TRUE(reg.ReadInteger("Limit", v));
    EXPECT_EQ(v, 2);
}

// This thread's own write goes to the hive and makes the read-ahead forget that store (AheadDrop).
// The next read sees 75, and the newly created key is found.
TEST_F(ReadAheadTest, AWriteOfTheThreadIsSeenByItsLaterReads) {
    ReadAhead ahead("Users");
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("Users\\anna", false));
    ASSERT_TRUE(reg.WriteInteger("Limit", 75));
    ASSERT_TRUE(reg.CloseKey());
    ASSERT_TRUE(reg.OpenKey("Users\\anna", false));
    int32_t v = 0;
    EXPECT_TRUE(reg.ReadInteger("Limit", v));
    EXPECT_EQ(v, 75);
    // A new key too.
    ASSERT_TRUE(reg.OpenKey("\\Users\\bert", true));
    ASSERT_TRUE(reg.CloseKey());
    EXPECT_TRUE(reg.KeyExists("\\Users\\bert"));
}

// In a batch the hive does not change until its end: the view read ahead stays, then goes.
TEST_F(ReadAheadTest, ABatchKeepsTheViewUntilItsEnd) {
    ReadAhead ahead("Users");
    CommitBatch batch;
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("Users\\anna", false));
    ASSERT_TRUE(reg.WriteInteger("Limit", 75));
    ASSERT_TRUE(reg.CloseKey());
    // The write above was gathered, so the hive still holds 60 and the read-ahead keeps serving it
    // until Finish.
    int32_t v = 0;
    ASSERT_TRUE(reg.OpenKey("Users\\anna", false));
    EXPECT_TRUE(reg.ReadInteger("Limit", v));
    EXPECT_EQ(v, 60);
    reg.CloseKey();
    ASSERT_TRUE(batch.Finish().empty());
    ASSERT_TRUE(reg.OpenKey("Users\\anna", false));
    EXPECT_TRUE(reg.ReadInteger("Limit", v));
    EXPECT_EQ(v, 75);
}

// The handles that open a key read ahead share what was read: a handle's writes, pending,
// gathered or failed, show in no other handle's view nor in the read-ahead's.
TEST_F(ReadAheadTest, AHandlesWritesStayItsOwn) {
    auto read = [](Registry& reg, const std::string& name) {
        int32_t v = -1;
        reg.ReadInteger(name, v);
        return v;
    };
    {
        ReadAhead ahead("Users");
        Registry writer, reader;
        ASSERT_TRUE(writer.OpenKey("Users\\anna", false));
        ASSERT_TRUE(reader.OpenKey("Users\\anna", false));
        // The writer works on its own copy of the shared values, so the reader, opened from the
        // same read-ahead, still sees 60 and no Extra.
        ASSERT_TRUE(writer.WriteInteger("Limit", 75));
        ASSERT_TRUE(writer.WriteInteger("Extra", 1));
        EXPECT_EQ(read(writer, "Limit"), 75);
        EXPECT_EQ(read(reader, "Limit"), 60);
        EXPECT_FALSE(reader.ValueExists("Extra"));
        {
            Registry again;
            ASSERT_TRUE(again.OpenKey("Users\\anna", false));
            EXPECT_EQ(read(again, "Limit"), 60);
            std::vector<std::string> names;
            ASSERT_TRUE(again.GetValueNames(names));
            EXPECT_EQ(names, std::vector<std::string>{"Limit"});
        }
        CommitBatch batch;
        ASSERT_TRUE(writer.CloseKey());
        Registry again;
        ASSERT_TRUE(again.OpenKey("Users\\anna", false));
        EXPECT_EQ(read(again, "Limit"), 60) << "gathered, the writes are still the writer's";
        EXPECT_FALSE(again.ValueExists("Extra"));
        EXPECT_EQ(read(reader, "Limit"), 60);
        // The store now holds Extra, yet the reader keeps the values it read when it opened.
        ASSERT_TRUE(batch.Finish().empty());
        EXPECT_EQ(read(reader, "Limit"), 60) << "a key open keeps what it read";
        EXPECT_EQ(Stored("Users\\anna", "Extra"), 1);
    }
    ReadAhead ahead("Users");
    Registry writer, other;
    ASSERT_TRUE(writer.OpenKey("Users\\anna\\Computers\\pc1", false));
    ASSERT_TRUE(other.OpenKey("Users\\anna\\Computers\\pc1", false));
    ASSERT_TRUE(writer.WriteInteger("Use", 9));
    // Another thread deletes the key at once. The writer's commit, outside any batch, then fails
    // with NotFound, while the other handle keeps its value.
    std::thread([] { EXPECT_TRUE(Registry().DeleteKey("Users\\anna\\Computers\\pc1")); }).join();
    EXPECT_FALSE(writer.CloseKey());
    EXPECT_EQ(writer.LastStatus(), Status::NotFound);
    EXPECT_EQ(read(other, "Use"), 1);
}

// A read-ahead after others, which read more keys and values than there are now, serves only
// the subtree as it is then; and a key that a handle opened from a read-ahead keeps its values
// while later ones come and go.
TEST_F(ReadAheadTest, EachReadAheadServesTheSubtreeAsItIsThen) {
    using Contents = std::pair<std::vector<std::string>, std::vector<int32_t>>;
    // Lists value names in order with each integer; if the names cannot be listed, the result is
    // empty.
    auto contents = [](Registry& reg) {
        Contents c;
        if (reg.GetValueNames(c.first)) {
            for (const std::string& name : c.first) {
                int32_t v = -1;
                reg.ReadInteger(name, v);
                c.second.push_back(v);
            }
        }
        return c;
    };
    auto of = [&](const std::string& key) {
        Registry reg;
        return reg.OpenKey(key, false) ? contents(reg) : Contents{};
    };
    // Five extra subkeys and an extra value make the first read-ahead larger than later ones.
    // After the deletions below, any leftover of it would show as an extra key or value.
    for (int32_t i = 0; i < 5; ++i)
        Put("Users\\bert\\Computers\\pc" + std::to_string(i), "Use", i);
    Put("Users\\anna", "Extra", 7);
    {
        ReadAhead ahead("Users");
        EXPECT_EQ(of("Users\\bert\\Computers\\pc4"), (Contents{{"Use"}, {4}}));
        EXPECT_EQ(of("Users\\anna"), (Contents{{"Limit", "Extra"}, {60, 7}}));
    }
    {
        Registry reg;
        ASSERT_TRUE(reg.DeleteKey("Users\\bert"));
        ASSERT_TRUE(reg.OpenKey("Users\\anna", false));
        ASSERT_TRUE(reg.DeleteValue("Extra"));
        ASSERT_TRUE(reg.WriteInteger("Limit", 90));
        ASSERT_TRUE(reg.CloseKey());
    }
    Registry holder;
    for (int32_t round = 0; round < 4; ++round) {
        {
            ReadAhead ahead("Users");
            // Each round's read-ahead starts after the previous round's Put, so round r sees Round
            // equal to r - 1, and round 0 sees no Round.
            const Contents anna = round == 0 ? Contents{{"Limit"}, {90}}
                                             : Contents{{"Limit", "Round"}, {90, round - 1}};
            EXPECT_EQ(of("Users\\anna"), anna) << round;
            EXPECT_FALSE(Registry().KeyExists("Users\\bert")) << round;
            EXPECT_FALSE(Registry().KeyExists("Users\\bert\\Computers\\pc4")) << round;
            Registry reg;
            ASSERT_TRUE(reg.OpenKey("Users\\anna\\Computers", false));
            std::vector<std::string> names;
            ASSERT_TRUE(reg.GetKeyNames(names));
            EXPECT_EQ(names, (std::vector<std::string>{"pc1", "PC2"})) << round;
            if (round == 1) {
                // holder opens the key in round 1, when Round is 0. The Puts after that change the
                // hive but not what holder read, so the final check expects 0.
                ASSERT_TRUE(holder.OpenKey("Users\\anna", false));
            }
        }
        Put("Users\\anna", "Round", round);
    }
    EXPECT_EQ(contents(holder), (Contents{{"Limit", "Round"}, {90, 0}}));
}

// What a read-ahead serves is what the keys themselves give: each key's values in the order of
// their first writing, however the writes of several keys interleaved, with later updates and
// deletions, and a key without values.
TEST_F(ReadAheadTest, EachKeyHasItsValuesInTheOrderOfFirstWriting) {
    // Each Put is its own commit, interleaved across two keys. The first key's order stays Limit
    // (from SetUp, later updated to 61) then Alpha. The second gets Zeta, Alpha, Gone, Last, and
    // deleting Gone drops it from the list.
    Put("Users\\bert", "Zeta", 1);
    Put("Users\\anna", "Alpha", 2);
    Put("Users\\bert", "Alpha", 3);
    Put("Users\\anna", "Limit", 61);
    Put("Users\\bert", "Gone", 4);
    {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey("Users\\bert", false));
        ASSERT_TRUE(reg.DeleteValue("Gone"));
        ASSERT_TRUE(reg.WriteInteger("Last", 5));
        // The absolute path creates a key with no values under the first user key while the handle
        // has the second open.
        ASSERT_TRUE(reg.OpenKey("\\Users\\anna\\Empty", true));
        ASSERT_TRUE(reg.CloseKey());
    }
    auto contents = [](const std::string& key) {
        Registry reg;
        std::vector<std::string> names;
        std::vector<int32_t> values;
        if (reg.OpenKey(key, false) && reg.GetValueNames(names)) {
            for (const std::string& name : names) {
                int32_t v = -1;
                reg.ReadInteger(name, v);
                values.push_back(v);
            }
        }
        return std::make_pair(names, values);
    };
    const std::vector<std::string> keys = {"Users\\anna", "Users\\bert", "Users\\anna\\Empty",
                                           "Users\\anna\\Computers\\pc1"};
    // These reads happen before any read-ahead exists. The loop below repeats them inside one and
    // must get the same names, order and values.
    std::vector<std::pair<std::vector<std::string>, std::vector<int32_t>>> plain;
    for (const std::string& key : keys)
        plain.push_back(contents(key));
    EXPECT_EQ(plain[0].first, (std::vector<std::string>{"Limit", "Alpha"}));
    EXPECT_EQ(plain[0].second, (std::vector<int32_t>{61, 2}));
    EXPECT_EQ(plain[1].first, (std::vector<std::string>{"Zeta", "Alpha", "Last"}));
    EXPECT_TRUE(plain[2].first.empty());
    ReadAhead ahead("Users");
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(contents(keys[i]), plain[i]) << keys[i];
}

TEST_F(ReadAheadTest, WithoutAHiveEveryKeyIsMissing) {
    // SetUp created the hive file through Put; removing it leaves the read-ahead nothing to read.
    ASSERT_EQ(unlink(dir_.File("machine.db").c_str()), 0);
    ReadAhead ahead("Users");
    Registry reg;
    EXPECT_FALSE(reg.OpenKey("Users\\anna", false));
    EXPECT_EQ(reg.LastStatus(), Status::NotFound);
    struct stat st {};
    EXPECT_NE(stat(dir_.File("machine.db").c_str(), &st), 0) << "reading creates no hive";
}

}  // namespace
}  // namespace zub::registry
