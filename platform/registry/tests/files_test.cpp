// The hive files: bad files refused untouched, modes of new hives, atomic creation, read-only
// use by a user who cannot write the hive, and the locks of the process's other connections,
// which nothing of the registry drops.

#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/registry/HiveCopy.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/Subprocess.h"
#include "testsupport/ChildWait.h"
#include "testsupport/TempDir.h"

namespace zub::registry {
namespace {

namespace fs = std::filesystem;

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class HiveFileTest : public ::testing::Test {
  protected:
    std::string Hive() const { return dir_.File("machine.db"); }

    // A real hive of many pages.
    void MakeHive(int values = 200) {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey("Big", true));
        for (int i = 0; i < values; ++i)
            reg.WriteString("V" + std::to_string(i), std::string(500, 'x'));
        ASSERT_TRUE(reg.CloseKey());
    }

    test::TempDir dir_;
    test::ScopedStores stores_{dir_};
};

struct BadFile {
    const char* name;
    std::function<void(const std::string& hive, const std::string& dir)> make;
};

class BadHiveTest : public HiveFileTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadHiveTest, OpenFailsAndTheFileIsLeftAsItWas) {
    GetParam().make(Hive(), dir_.Path());
    std::string before = fs::is_regular_file(Hive()) ? Contents(Hive()) : "";
    Registry reg;
    EXPECT_FALSE(reg.OpenKey("Big", true));
    EXPECT_EQ(reg.LastStatus(), Status::StoreUnavailable);
    EXPECT_FALSE(reg.OpenKey("Other", false));
    EXPECT_EQ(reg.LastStatus(), Status::StoreUnavailable);
    EXPECT_FALSE(reg.KeyExists("Big"));
    EXPECT_EQ(reg.LastStatus(), Status::StoreUnavailable);
    EXPECT_FALSE(reg.DeleteKey("Big"));
    Registry ro(Access::ReadOnly);
    EXPECT_FALSE(ro.OpenKey("Big", false));
    EXPECT_EQ(ro.LastStatus(), Status::StoreUnavailable);
    if (fs::is_regular_file(Hive())) {
        EXPECT_EQ(Contents(Hive()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadHiveTest,
    ::testing::Values(BadFile{"NotADatabase",
                              [](const std::string& hive, const std::string&) {
                                  WriteFile(hive, std::string(8192, 'n') + "this is not a hive");
                              }},
                      BadFile{"HeaderOnly",
                              [](const std::string& hive, const std::string&) {
                                  WriteFile(hive, std::string("SQLite format 3\0", 16));
                              }},
                      BadFile{"Truncated",
                              [](const std::string& hive, const std::string&) {
                                  {
                                      Registry reg;
                                      ASSERT_TRUE(reg.OpenKey("Big", true));
                                      for (int i = 0; i < 200; ++i)
                                          reg.WriteString("V" + std::to_string(i),
                                                          std::string(500, 'x'));
                                      ASSERT_TRUE(reg.CloseKey());
                                  }
                                  fs::resize_file(hive, fs::file_size(hive) / 2);
                              }},
                      BadFile{"AnotherProgramsDatabase",
                              [](const std::string& hive, const std::string&) {
                                  sqlite3* db = nullptr;
                                  sqlite3_open(hive.c_str(), &db);
                                  sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);",
                                               nullptr, nullptr, nullptr);
                                  sqlite3_close(db);
                              }},
                      BadFile{"Folder", [](const std::string& hive,
                                           const std::string&) { fs::create_directory(hive); }},
                      // Opening a FIFO for reading would wait for a writer that never comes.
                      BadFile{"Fifo", [](const std::string& hive,
                                         const std::string&) { mkfifo(hive.c_str(), 0644); }},
                      BadFile{"FolderMissingAndUncreatable",
                              [](const std::string&, const std::string& dir) {
                                  WriteFile(dir + "/file", "x");
                                  setenv(env::kMachineHiveVar, (dir + "/file/machine.db").c_str(),
                                         1);
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HiveFileTest, AHiveReplacedUnderAnOpenConnectionIsCheckedAgain) {
    MakeHive(1);
    Registry reg;
    ASSERT_TRUE(reg.KeyExists("Big"));  // this thread now holds a connection
    WriteFile(dir_.File("bad"), "garbage");
    fs::rename(dir_.File("bad"), Hive());
    EXPECT_FALSE(reg.KeyExists("Big"));
    EXPECT_EQ(reg.LastStatus(), Status::StoreUnavailable);
    EXPECT_EQ(Contents(Hive()), "garbage");
    fs::remove(Hive());
    EXPECT_FALSE(reg.KeyExists("Big"));
    EXPECT_EQ(reg.LastStatus(), Status::NotFound);
}

// On Linux closing any descriptor of a file drops every lock that the process holds on it, also
// those of another thread's connection. A thread that connects to the hive for the first time,
// copies it, secures it, clears its folder and ends leaves another connection's read
// transaction holding the hive: another process still cannot write.
TEST_F(HiveFileTest, AThreadsFirstUseLeavesTheLocksOfAnotherConnectionOfTheProcess) {
    MakeHive(1);
    auto othersMayWrite = [&] {
        helper::Child child;
        helper::Spawn(child, {"lockable", Hive()});
        return child.Wait() == 0;
    };
    ASSERT_TRUE(othersMayWrite());
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Hive().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM keys;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_FALSE(othersMayWrite());

    std::thread([] {
        EXPECT_TRUE(Registry(Access::ReadOnly).KeyExists("Big"));
        Registry reg;
        EXPECT_TRUE(reg.OpenKey("Big", false));
        reg.CloseKey();
        EXPECT_EQ(PublishMachineHiveCopy(false), Status::Ok);
        EXPECT_EQ(SecureMachineHive(), Status::Ok);
        ClearHalfWrittenFiles();
    }).join();
    EXPECT_FALSE(othersMayWrite());

    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_TRUE(othersMayWrite());
}

// The account a process runs as is asked once; a child that takes another account after the
// fork reads as that account: nobody may not open the hive, and reads its copy.
TEST_F(HiveFileTest, AChildThatTakesAnotherAccountAfterTheForkReadsAsThatAccount) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become nobody";
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    // Written by another thread, so that the child has no connection to the hive of its own.
    std::thread([] {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey("Big", true));
        ASSERT_TRUE(reg.WriteInteger("Limit", 42));
        ASSERT_TRUE(reg.CloseKey());
    }).join();
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(helper::kNobody) != 0 ||
            setuid(helper::kNobody) != 0)
            _exit(3);
        Registry reg(Access::ReadOnly);
        int32_t v = 0;
        _exit(reg.OpenKey("Big", false) && reg.ReadInteger("Limit", v) && v == 42 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    const int status = test::WaitOrKill(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A write's journal holds pages of the hive: it is as private as the hive itself.
TEST_F(HiveFileTest, AWritesJournalIsAsPrivateAsTheHive) {
    MakeHive(10);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Hive().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; UPDATE key_values SET dword = dword + 1;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(ModeOf(Hive() + "-journal"), 0600u);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

class ModesTest : public HiveFileTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(ModesTest, NewHivesGetTheirModesWhateverTheUmask) {
    mode_t old = umask(GetParam());
    test::ScopedEnv machine(env::kMachineHiveVar, dir_.File("lib/zub/machine.db"));
    test::ScopedEnv user(env::kUserHiveVar, dir_.File("home/.config/zub/user.db"));
    Registry reg;
    EXPECT_TRUE(reg.OpenKey("K", true));
    reg.SetRootKey(RootKey::CurrentUser);
    EXPECT_TRUE(reg.OpenKey("K", true));
    reg.CloseKey();
    umask(old);
    EXPECT_EQ(ModeOf(dir_.File("lib/zub")), 0755u);
    EXPECT_EQ(ModeOf(dir_.File("lib/zub/machine.db")), 0600u);
    EXPECT_EQ(ModeOf(dir_.File("lib/zub/machine.public.db")), 0644u);
    EXPECT_EQ(ModeOf(dir_.File("home/.config/zub")), 0700u);
    EXPECT_EQ(ModeOf(dir_.File("home/.config/zub/user.db")), 0600u);
    // Nothing but the hive and its copy is left in its folder; a user's hive has no copy.
    EXPECT_EQ(Names(dir_.File("lib/zub")),
              (std::vector<std::string>{"machine.db", "machine.public.db"}));
    EXPECT_EQ(Names(dir_.File("home/.config/zub")), std::vector<std::string>{"user.db"});
}

INSTANTIATE_TEST_SUITE_P(Umasks, ModesTest, ::testing::Values(027, 077, 0), [](const auto& info) {
    char name[16];
    std::snprintf(name, sizeof name, "Umask%03o", info.param);
    return std::string(name);
});

TEST_F(HiveFileTest, ReadOnlyOpeningNeverCreatesTheFileOrFolder) {
    test::ScopedEnv machine(env::kMachineHiveVar, dir_.File("none/machine.db"));
    Registry reg(Access::ReadOnly);
    EXPECT_FALSE(reg.OpenKey("K", true));
    EXPECT_FALSE(reg.KeyExists("K"));
    Registry rw;
    EXPECT_FALSE(rw.OpenKeyReadOnly("K"));
    EXPECT_FALSE(rw.OpenKey("K", false));
    EXPECT_EQ(rw.LastStatus(), Status::NotFound);
    EXPECT_FALSE(fs::exists(dir_.File("none")));
}

// A zero-length file (left by the sqlite3 program, or by a tool that crashed) holds no data: it
// reads as a hive without keys and the first write makes it a hive, with the hive's mode.
TEST_F(HiveFileTest, AZeroLengthFileIsANewHive) {
    WriteFile(Hive(), "");
    ASSERT_EQ(chmod(Hive().c_str(), 0600), 0);
    Registry ro(Access::ReadOnly);
    EXPECT_FALSE(ro.OpenKey("System\\ZUB\\Users\\kid", false));
    EXPECT_EQ(ro.LastStatus(), Status::NotFound);
    EXPECT_FALSE(ro.KeyExists("System"));
    EXPECT_EQ(ro.LastStatus(), Status::NotFound);
    Registry reg;
    EXPECT_FALSE(reg.OpenKey("System", false));
    EXPECT_EQ(reg.LastStatus(), Status::NotFound);
    EXPECT_EQ(fs::file_size(Hive()), 0u) << "reading writes nothing";

    ASSERT_TRUE(reg.OpenKey("System\\ZUB\\Users\\kid", true)) << StatusText(reg.LastStatus());
    EXPECT_TRUE(reg.WriteInteger("TimeLimitMon", 45));
    EXPECT_TRUE(reg.CloseKey());
    EXPECT_EQ(ModeOf(Hive()), 0600u);
    ASSERT_TRUE(ro.OpenKey("System\\ZUB\\Users\\kid", false)) << StatusText(ro.LastStatus());
    int32_t v = 0;
    EXPECT_TRUE(ro.ReadInteger("TimeLimitMon", v));
    EXPECT_EQ(v, 45);
    EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"machine.db", "machine.public.db"}));
}

// Only an empty file of the writer's own user is taken over: one of another user stays as it is.
TEST_F(HiveFileTest, AnEmptyFileOfAnotherUserIsLeftAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    WriteFile(Hive(), "");
    ASSERT_EQ(chown(Hive().c_str(), helper::kNobody, helper::kNobody), 0);
    Registry reg;
    EXPECT_FALSE(reg.OpenKey("K", true));
    EXPECT_EQ(reg.LastStatus(), Status::StoreUnavailable);
    struct stat st {};
    ASSERT_EQ(stat(Hive().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_uid, helper::kNobody);
}

class CreateAtOnceTest : public HiveFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CreateAtOnceTest, ThreadsCreatingOneHiveAtOnceAllSucceed) {
    if (GetParam())
        WriteFile(Hive(), "");
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            Registry reg;
            ok[t] = reg.OpenKey("Shared\\T" + std::to_string(t), true) && reg.CloseKey();
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(ok, std::vector<int>(8, 1));
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("Shared", false));
    std::vector<std::string> names;
    reg.GetKeyNames(names);
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"machine.db", "machine.public.db"}));
}

INSTANTIATE_TEST_SUITE_P(Files, CreateAtOnceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Empty" : "Missing"; });

// The tray agent of an ordinary user may not open the machine hive: it reads the copy, which
// every write of the hive brings up to date before it returns, and can write neither. Root reads
// the hive itself.
TEST_F(HiveFileTest, AUserWhoMayNotOpenTheHiveReadsItsCopy) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a helper as nobody";
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    auto put = [](int32_t limit) {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey("System\\ZUB\\Users\\anna", true));
        reg.WriteInteger("TimeLimitMon", limit);
        ASSERT_TRUE(reg.CloseKey());
    };
    put(90);
    EXPECT_EQ(ModeOf(Hive()), 0600u);
    EXPECT_EQ(ModeOf(env::MachineHiveCopyPath()), 0644u);
    auto run = [](const std::vector<std::string>& args) {
        helper::Child child;
        helper::Spawn(child, args, true);
        std::string out = child.ReadAll();
        return std::make_pair(child.Wait(), out);
    };
    EXPECT_EQ(run({"read", "System\\ZUB\\Users\\anna", "TimeLimitMon"}),
              std::make_pair(0, std::string("90\n")));
    auto denied = 2 + static_cast<int>(Status::AccessDenied);
    EXPECT_EQ(run({"write", "System\\ZUB\\Users\\anna", "x", "1"}).first, denied);
    EXPECT_EQ(run({"write", "System\\ZUB\\Users\\new", "x", "1"}).first, denied);
    EXPECT_EQ(run({"delete", "System\\ZUB\\Users\\anna"}).first, denied);

    put(75);
    EXPECT_EQ(run({"read", "System\\ZUB\\Users\\anna", "TimeLimitMon"}),
              std::make_pair(0, std::string("75\n")));
    // Also a hive that others may open (made by an older version) is not read by them.
    ASSERT_EQ(chmod(Hive().c_str(), 0644), 0);
    ASSERT_EQ(unlink(env::MachineHiveCopyPath().c_str()), 0);
    EXPECT_EQ(run({"read", "System\\ZUB\\Users\\anna", "TimeLimitMon"}).first,
              2 + static_cast<int>(Status::NotFound));

    Registry reg;
    ASSERT_TRUE(reg.OpenKey("System\\ZUB\\Users\\anna", false));
    int32_t v = 0;
    EXPECT_TRUE(reg.ReadInteger("TimeLimitMon", v));
    EXPECT_EQ(v, 75);
    std::vector<std::string> names;
    reg.GetValueNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"TimeLimitMon"});
}

}  // namespace
}  // namespace zub::registry
