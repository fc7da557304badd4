// The machine hive's published copy: written by every kind of write before it returns, once for a
// batch or a deferral, refreshed after another program's edit, never through a link, made anew
// when the hive is secured, told once when it cannot be written, and in place in the order of
// the hive's states when many threads write. And the locks of an ordinary account on it, which
// hold up nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/registry/HiveCopy.h"
#include "platform/registry/Registry.h"
#include "platform/registry/Store.h"
#include "platform/registry/tests/Subprocess.h"
#include "testsupport/AccountProcess.h"
#include "testsupport/TempDir.h"

namespace zub::registry {
namespace {

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// Counts the files put in place at the copy's name.
class CopyRenames {
  public:
    explicit CopyRenames(const std::string& dir)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_("machine.public.db") {
        inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO);
    }
    ~CopyRenames() { close(fd_); }
    // The copies put in place since the last call.
    int Take() {
        int count = 0;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->len > 0 && name_ == event->name)
                    ++count;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

  private:
    int fd_;
    std::string name_;
};

class CopyTest : public ::testing::Test {
  public:
    ~CopyTest() override { SetCopyFailureHandler({}); }

    std::string Hive() const { return env::MachineHivePath(); }
    std::string Copy() const { return env::MachineHiveCopyPath(); }

    static void Put(const std::string& key, const std::string& name, int32_t value) {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(key, true)) << StatusText(reg.LastStatus());
        ASSERT_TRUE(reg.WriteInteger(name, value));
        ASSERT_TRUE(reg.CloseKey()) << StatusText(reg.LastStatus());
    }
    // A value as the copy holds it, read as a hive of its own; -1 when it is not there.
    int32_t InCopy(const std::string& key, const std::string& name) const {
        test::ScopedEnv asHive(env::kMachineHiveVar, Copy());
        Registry reg(Access::ReadOnly);
        int32_t v = -1;
        if (reg.OpenKey(key, false))
            reg.ReadInteger(name, v);
        return v;
    }
    bool KeyInCopy(const std::string& key) const {
        test::ScopedEnv asHive(env::kMachineHiveVar, Copy());
        return Registry(Access::ReadOnly).KeyExists(key);
    }

  protected:
    test::TempDir dir_;
    test::ScopedStores stores_{dir_};
    CopyRenames renames_{dir_.Path()};
};

struct WriteCase {
    const char* name;
    std::function<void()> write;
    std::function<void(const CopyTest&)> check;
};

class CopyWriteTest : public CopyTest, public ::testing::WithParamInterface<WriteCase> {};

// Each write puts one copy in place, holding the write, before it returns; a batch or a deferral
// puts one in place at its end and none before.
TEST_P(CopyWriteTest, TheCopyHoldsTheWriteWhenItReturns) {
    Put("Users\\anna", "Limit", 60);
    Put("Users\\bert", "Limit", 30);
    renames_.Take();
    GetParam().write();
    EXPECT_EQ(renames_.Take(), 1);
    GetParam().check(*this);
    EXPECT_EQ(StatOf(Copy()).st_mode & 07777, 0644u);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, CopyWriteTest,
    ::testing::Values(
        WriteCase{"ACommit", [] { CopyTest::Put("Users\\anna", "Limit", 45); },
                  [](const CopyTest& t) { EXPECT_EQ(t.InCopy("Users\\anna", "Limit"), 45); }},
        WriteCase{"AKeyMadeByOpening",
                  [] {
                      Registry reg;
                      ASSERT_TRUE(reg.OpenKey("Users\\carl\\Computers", true));
                  },
                  [](const CopyTest& t) { EXPECT_TRUE(t.KeyInCopy("Users\\carl\\Computers")); }},
        WriteCase{"ADeletedKey", [] { ASSERT_TRUE(Registry().DeleteKey("Users\\bert")); },
                  [](const CopyTest& t) {
                      EXPECT_FALSE(t.KeyInCopy("Users\\bert"));
                      EXPECT_TRUE(t.KeyInCopy("Users\\anna"));
                  }},
        WriteCase{"ABatch",
                  [] {
                      CommitBatch batch;
                      for (const char* user : {"anna", "bert", "dora"})
                          CopyTest::Put(std::string("Users\\") + user, "Limit", 15);
                      ASSERT_TRUE(batch.Finish().empty());
                  },
                  [](const CopyTest& t) {
                      EXPECT_EQ(t.InCopy("Users\\anna", "Limit"), 15);
                      EXPECT_EQ(t.InCopy("Users\\dora", "Limit"), 15);
                  }},
        WriteCase{"ADeferral",
                  [] {
                      DeferCopy outer;
                      {
                          DeferCopy inner;
                          for (int i = 0; i < 5; ++i)
                              CopyTest::Put("Users\\anna", "Limit", i);
                      }
                      CopyTest::Put("Users\\bert", "Limit", 99);
                  },
                  [](const CopyTest& t) {
                      EXPECT_EQ(t.InCopy("Users\\anna", "Limit"), 4);
                      EXPECT_EQ(t.InCopy("Users\\bert", "Limit"), 99);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CopyTest, ABatchOrADeferralPutsNoCopyInPlaceBeforeItsEnd) {
    Put("Users\\anna", "Limit", 60);
    renames_.Take();
    {
        CommitBatch batch;
        Put("Users\\anna", "Limit", 10);
        EXPECT_EQ(renames_.Take(), 0);
    }
    {
        DeferCopy defer;
        Put("Users\\anna", "Limit", 20);
        Put("Users\\anna", "Limit", 30);
        EXPECT_EQ(renames_.Take(), 1) << "the batch's copy only";
        EXPECT_EQ(InCopy("Users\\anna", "Limit"), 10);
    }
    EXPECT_EQ(renames_.Take(), 1);
    EXPECT_EQ(InCopy("Users\\anna", "Limit"), 30);
}

// The sqlite3 program (or any other) may edit the hive: a refresh passes such an edit on, and
// makes no copy while nothing changed.
TEST_F(CopyTest, ARefreshCopiesOnlyAHiveThatChangedOrACopyThatIsGone) {
    Put("Users\\anna", "Limit", 60);
    renames_.Take();
    EXPECT_EQ(PublishMachineHiveCopy(true), Status::Ok);
    EXPECT_EQ(renames_.Take(), 0);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Hive().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE key_values SET dword = 7 WHERE name = 'Limit'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(InCopy("Users\\anna", "Limit"), 60);
    EXPECT_EQ(PublishMachineHiveCopy(true), Status::Ok);
    EXPECT_EQ(renames_.Take(), 1);
    EXPECT_EQ(InCopy("Users\\anna", "Limit"), 7);

    ASSERT_EQ(unlink(Copy().c_str()), 0);
    EXPECT_EQ(PublishMachineHiveCopy(true), Status::Ok);
    EXPECT_EQ(renames_.Take(), 1);
    EXPECT_EQ(InCopy("Users\\anna", "Limit"), 7);

    // Without a hive no copy holds what the removed hive held.
    ASSERT_EQ(unlink(Hive().c_str()), 0);
    EXPECT_EQ(PublishMachineHiveCopy(true), Status::Ok);
    EXPECT_NE(access(Copy().c_str(), F_OK), 0);
}

TEST_F(CopyTest, ALinkAtTheCopysNameIsReplacedNeverWrittenThrough) {
    const std::string target = dir_.File("precious");
    std::ofstream(target) << "keep me";
    ASSERT_EQ(symlink(target.c_str(), Copy().c_str()), 0);
    Put("Users\\anna", "Limit", 60);
    EXPECT_EQ(Contents(target), "keep me");
    EXPECT_TRUE(S_ISREG(StatOf(Copy()).st_mode));
    EXPECT_EQ(InCopy("Users\\anna", "Limit"), 60);
}

// A new copy takes the place of the one there, which a reader that has it open still reads
// whole, and leaves no other file in the folder.
TEST_F(CopyTest, ACopyReplacedKeepsItsReaderAndLeavesNoFileBehind) {
    Put("Users\\anna", "Limit", 1);
    const std::string first = Contents(Copy());
    const int reader = open(Copy().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Put("Users\\anna", "Limit", 2);
    EXPECT_EQ(InCopy("Users\\anna", "Limit"), 2);
    std::string kept(first.size() + 1, '\0');
    const ssize_t n = pread(reader, kept.data(), kept.size(), 0);
    close(reader);
    kept.resize(static_cast<size_t>(std::max<ssize_t>(n, 0)));
    EXPECT_EQ(kept, first);
    Put("Users\\anna", "Limit", 3);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"machine.db", "machine.public.db"}));
}

// The tray agent of a child holds a read transaction and a read lock over every byte on every
// file of the hive's folder it can open, for as long as it likes: root's writes go on, and the
// child reads each of them.
TEST_F(CopyTest, LocksOfAnOrdinaryAccountHoldUpNoWrite) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as nobody";
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    Put("Users\\anna", "Limit", 60);
    test::AccountProcess locker({ZUB_HIVE_LOCKER, dir_.Path()});
    ASSERT_TRUE(locker.WaitForLine("held machine.public.db"));
    for (int32_t limit = 1; limit <= 10; ++limit)
        Put("Users\\anna", "Limit", limit);
    ASSERT_TRUE(locker.WaitForLine("held machine.public.db")) << "the locker takes new copies";
    helper::Child reader;
    helper::Spawn(reader, {"read", "Users\\anna", "Limit"}, true);
    EXPECT_EQ(reader.ReadAll(), "10\n");
    EXPECT_EQ(reader.Wait(), 0);
    EXPECT_TRUE(locker.Running());
}

// An account may hold every replaced copy open, and with it its disk space: it keeps only that of
// the copy before the one in place, the others are emptied.
TEST_F(CopyTest, ReplacedCopiesThatAnAccountHoldsOpenAreEmptied) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as nobody";
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    Put("Users\\anna", "Limit", 0);
    test::AccountProcess locker({ZUB_HIVE_LOCKER, dir_.Path()});
    ASSERT_TRUE(locker.WaitForLine("held machine.public.db"));
    for (int32_t limit = 1; limit <= 6; ++limit) {
        Put("Users\\anna", "Limit", limit);
        ASSERT_TRUE(locker.WaitForLine("held machine.public.db"));
    }
    // The copies the locker holds, by file, with their sizes.
    std::map<ino_t, off_t> held;
    const std::string fds = "/proc/" + std::to_string(locker.Pid()) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec);
        struct stat st {};
        if (!ec && target.rfind(Copy(), 0) == 0 && stat(entry.path().c_str(), &st) == 0)
            held[st.st_ino] = st.st_size;
    }
    ASSERT_EQ(held.size(), 7u);
    int full = 0;
    for (const auto& [ino, size] : held)
        full += size > 0;
    EXPECT_EQ(full, 2) << "the copy in place and the one before it";
    EXPECT_EQ(InCopy("Users\\anna", "Limit"), 6);
}

// A hive that others could open (an older version made it 0644) may be locked by a descriptor
// opened before the fix: securing it replaces the file, so that lock holds up nothing, and keeps
// every value.
TEST_F(CopyTest, SecuringAHiveOthersCouldOpenLeavesTheirLocksBehind) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as nobody";
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    Put("Users\\anna", "Limit", 60);
    ASSERT_EQ(chmod(Hive().c_str(), 0644), 0);
    test::AccountProcess locker({ZUB_HIVE_LOCKER, dir_.Path()});
    ASSERT_TRUE(locker.WaitForLine("held machine.db"));
    const ino_t old = StatOf(Hive()).st_ino;

    EXPECT_EQ(SecureMachineHive(), Status::Ok);
    EXPECT_EQ(StatOf(Hive()).st_mode & 07777, 0600u);
    EXPECT_NE(StatOf(Hive()).st_ino, old);
    Put("Users\\anna", "Limit", 45);
    Registry reg(Access::ReadOnly);
    ASSERT_TRUE(reg.OpenKey("Users\\anna", false));
    int32_t v = 0;
    EXPECT_TRUE(reg.ReadInteger("Limit", v));
    EXPECT_EQ(v, 45);
}

TEST_F(CopyTest, SecuringLeavesAPrivateHiveAndAnotherUsersHiveAsTheyAre) {
    EXPECT_EQ(SecureMachineHive(), Status::Ok) << "no hive";
    Put("Users\\anna", "Limit", 60);
    const ino_t made = StatOf(Hive()).st_ino;
    EXPECT_EQ(SecureMachineHive(), Status::Ok);
    EXPECT_EQ(StatOf(Hive()).st_ino, made);
    if (geteuid() != 0)
        return;
    ASSERT_EQ(chmod(Hive().c_str(), 0644), 0);
    ASSERT_EQ(chown(Hive().c_str(), test::kNobody, test::kNobody), 0);
    EXPECT_EQ(SecureMachineHive(), Status::Ok);
    EXPECT_EQ(StatOf(Hive()).st_ino, made);
    EXPECT_EQ(StatOf(Hive()).st_mode & 07777, 0644u);
}

// On a full disk the hive is still written and the copy in place stays; the failure is told once.
TEST_F(CopyTest, ACopyThatCannotBeWrittenIsToldOnceAndTheOldCopyStays) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    test::ScopedTmpfs disk(dir_.File("disk"), 1 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Why();
    test::ScopedEnv hive(env::kMachineHiveVar, dir_.File("disk/machine.db"));
    std::vector<std::string> told;
    SetCopyFailureHandler([&](const std::string& line) { told.push_back(line); });
    {
        // A hive whose copy needs more room than a commit's journal, made with one copy: a
        // replaced copy of this process would make room for the next one when it is emptied.
        CommitBatch batch;
        Registry reg;
        ASSERT_TRUE(reg.OpenKey("Filler", true));
        ASSERT_TRUE(reg.WriteString("Blob", std::string(256 * 1024, 'x')));
        ASSERT_TRUE(reg.CloseKey());
        Put("Users\\anna", "Limit", 60);
        ASSERT_TRUE(batch.Finish().empty());
    }
    const std::string before = Contents(Copy());
    ASSERT_TRUE(disk.FillLeaving(dir_.File("disk/filler"), 64 * 1024));

    Put("Users\\anna", "Limit", 45);
    Put("Users\\anna", "Limit", 30);
    {
        Registry reg(Access::ReadOnly);
        ASSERT_TRUE(reg.OpenKey("Users\\anna", false));
        int32_t v = 0;
        EXPECT_TRUE(reg.ReadInteger("Limit", v));
        EXPECT_EQ(v, 30) << "the hive is written";
    }
    EXPECT_TRUE(Contents(Copy()) == before) << "the copy in place changed";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind(
                  "Could not write the registry copy " + Copy() + " for the desktop programs: ", 0),
              0u)
        << told[0];

    ASSERT_EQ(unlink(dir_.File("disk/filler").c_str()), 0);
    Put("Users\\anna", "Limit", 20);
    EXPECT_EQ(InCopy("Users\\anna", "Limit"), 20);
    EXPECT_EQ(told.size(), 1u);
    // Nothing of the failed copies is left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.File("disk")))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"machine.db", "machine.public.db"}));
}

// A copy that fails again after one succeeded is told again. (A folder at the copy's name keeps
// it from being put in place.)
TEST_F(CopyTest, AFailureAfterACopyThatSucceededIsToldAgain) {
    std::vector<std::string> told;
    SetCopyFailureHandler([&](const std::string& line) { told.push_back(line); });
    Put("Users\\anna", "Limit", 1);
    auto block = [&] {
        ASSERT_EQ(unlink(Copy().c_str()), 0);
        ASSERT_EQ(mkdir(Copy().c_str(), 0755), 0);
        ASSERT_EQ(mkdir((Copy() + "/in").c_str(), 0755), 0);
    };
    auto unblock = [&] {
        ASSERT_EQ(rmdir((Copy() + "/in").c_str()), 0);
        ASSERT_EQ(rmdir(Copy().c_str()), 0);
    };
    block();
    Put("Users\\anna", "Limit", 2);
    Put("Users\\anna", "Limit", 3);
    EXPECT_EQ(told.size(), 1u);
    unblock();
    Put("Users\\anna", "Limit", 4);
    EXPECT_EQ(InCopy("Users\\anna", "Limit"), 4);
    block();
    Put("Users\\anna", "Limit", 5);
    EXPECT_EQ(told.size(), 2u);
    unblock();
}

// Two threads that copy at once may note their copies in the other order than they put them in
// place: the copy in place is then not the one noted last, and the next copy must not empty it
// while readers still find it there.
TEST_F(CopyTest, ACopyInPlaceThatWasNotedBeforeTheLastIsNotEmptied) {
    Put("Users\anna", "Limit", 60);
    std::promise<void> placed;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    detail::AfterCopyPlaced = [&] {
        if (!first.exchange(false))
            return;
        placed.set_value();
        released.wait_for(test::kWaitDeadline);
    };
    std::thread held([] { EXPECT_EQ(PublishMachineHiveCopy(false), Status::Ok); });
    bool letGo = false;
    auto finishHeld = [&] {
        if (!std::exchange(letGo, true))
            release.set_value();
        if (held.joinable())
            held.join();
    };
    // Whatever fails below, the held thread goes on before it is joined.
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } atEnd{[&] {
        finishHeld();
        detail::AfterCopyPlaced = nullptr;
    }};
    ASSERT_EQ(placed.get_future().wait_for(test::kWaitDeadline), std::future_status::ready);

    // Put in place after the held thread's copy, and noted before it.
    ASSERT_EQ(PublishMachineHiveCopy(false), Status::Ok);
    const int inPlace = open(Copy().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inPlace, 0);
    struct stat before {};
    ASSERT_EQ(fstat(inPlace, &before), 0);
    finishHeld();

    ASSERT_EQ(PublishMachineHiveCopy(false), Status::Ok);
    struct stat after {};
    EXPECT_EQ(fstat(inPlace, &after), 0);
    EXPECT_EQ(after.st_size, before.st_size) << "the copy in place was emptied";
    close(inPlace);
}

// Another program may switch the hive to WAL: its file alone then lacks the last writes, and the
// copy still holds them.
TEST_F(CopyTest, AHiveThatAnotherProgramSwitchedToWalIsCopiedWhole) {
    Put("Users\anna", "Limit", 60);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Hive().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    Put("Users\anna", "Limit", 45);
    EXPECT_EQ(InCopy("Users\anna", "Limit"), 45);
    sqlite3_close(db);
}

// Threads that write at once each put copies in place; the last one in place holds every write.
TEST_F(CopyTest, CopiesOfWritersAtOnceEndWithTheNewestState) {
    constexpr int kThreads = 4, kWrites = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int n = 0; n < kWrites; ++n)
                Put("Users\\u" + std::to_string(t), "V" + std::to_string(n), n);
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        for (int n = 0; n < kWrites; ++n)
            EXPECT_EQ(InCopy("Users\\u" + std::to_string(t), "V" + std::to_string(n)), n);
}

}  // namespace
}  // namespace zub::registry
