// Keys and values through the Registry handle, on real hive files in a temp folder.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "testsupport/TempDir.h"

namespace zub::registry {
namespace {

using Names = std::vector<std::string>;

// Each test starts with a fresh temp folder; machine.db and user.db are the hive files the tests
// look for in it.
class RegistryTest : public ::testing::Test {
  protected:
    // Writes one DWORD value into key (created), committed at close.
    void Put(const std::string& key, const std::string& name, int32_t value) {
        // A handle of its own, so the write is committed by CloseKey before Put returns, whatever
        // other handle the test holds.
        Registry reg;
        // An ASSERT here returns only from Put; the failure is still recorded, but the calling
        // test goes on.
        ASSERT_TRUE(reg.OpenKey(key, true)) << StatusText(reg.LastStatus());
        ASSERT_TRUE(reg.WriteInteger(name, value));
        ASSERT_TRUE(reg.CloseKey());
    }
    // Changes counted by SQLite over the hive's lifetime, to see whether a commit wrote.
    int DataVersionAfter(const std::function<void()>& action) {
        // The hive is opened straight through SQLite as a second, read-only connection; machine.db
        // must already exist or the open fails.
        sqlite3* db = nullptr;
        EXPECT_EQ(
            sqlite3_open_v2(dir_.File("machine.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
        auto changes = [&] {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &s, nullptr);
            sqlite3_step(s);
            int v = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
            return v;
        };
        int before = changes();
        action();
        int after = changes();
        sqlite3_close(db);
        return after - before;
    }

    test::TempDir dir_;
    test::ScopedStores stores_{dir_};
};

TEST_F(RegistryTest, TypesAreKeptAndCheckedOnRead) {
    {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Test", true));
        EXPECT_TRUE(reg.WriteInteger("Dword", -30));
        // A UTF-8 string, so the bytes must come back unchanged.
        EXPECT_TRUE(reg.WriteString("Text", "h\xc3\xa9llo"));
        EXPECT_TRUE(reg.WriteExpandString("Expand", "%HOME%/x"));
        // The length form keeps the leading NUL byte; built from a plain C string this value would
        // be empty.
        EXPECT_TRUE(reg.WriteBinary("Bin", std::string("\0\1\xff", 3)));
        EXPECT_TRUE(reg.WriteString("Empty", ""));
        ASSERT_TRUE(reg.CloseKey());
    }
    Registry reg(Access::ReadOnly);
    ASSERT_TRUE(reg.OpenKey("Software\\Test", false));
    // The starting values 7 and untouched are sentinels that later checks compare against.
    int32_t i = 7;
    std::string s = "untouched";
    EXPECT_TRUE(reg.ReadInteger("Dword", i));
    EXPECT_EQ(i, -30);
    EXPECT_EQ(reg.GetDataType("Dword"), ValueType::DWord);
    EXPECT_TRUE(reg.ReadString("Text", s));
    EXPECT_EQ(s, "h\xc3\xa9llo");
    // ReadString also returns an ExpandString value, with %HOME% left unexpanded.
    EXPECT_TRUE(reg.ReadString("Expand", s));
    EXPECT_EQ(s, "%HOME%/x");
    EXPECT_EQ(reg.GetDataType("Expand"), ValueType::ExpandString);
    EXPECT_TRUE(reg.ReadBinary("Bin", s));
    EXPECT_EQ(s, std::string("\0\1\xff", 3));
    // An empty string is a stored value, read back as empty and not as missing.
    EXPECT_TRUE(reg.ReadString("Empty", s));
    EXPECT_EQ(s, "");

    // A read of the wrong type fails and leaves out as it was.
    i = 7;
    s = "untouched";
    EXPECT_FALSE(reg.ReadInteger("Text", i));
    EXPECT_EQ(reg.LastStatus(), Status::WrongType);
    EXPECT_EQ(i, 7);
    EXPECT_FALSE(reg.ReadInteger("Bin", i));
    EXPECT_FALSE(reg.ReadString("Dword", s));
    EXPECT_FALSE(reg.ReadString("Bin", s));
    EXPECT_FALSE(reg.ReadBinary("Text", s));
    EXPECT_EQ(s, "untouched");
    // A missing name gives NotFound, distinct from the WrongType above, and GetDataType answers
    // None.
    EXPECT_FALSE(reg.ReadInteger("Missing", i));
    EXPECT_EQ(reg.LastStatus(), Status::NotFound);
    EXPECT_EQ(reg.GetDataType("Missing"), ValueType::None);
    EXPECT_FALSE(reg.ValueExists("Missing"));
    EXPECT_EQ(i, 7);
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndCasePreserving) {
    Put("Software\\MyKey", "ValueOne", 1);
    // Path and value name differ only in case, so this overwrites ValueOne with 2 and keeps the
    // first spelling.
    Put("SOFTWARE\\mykey", "VALUEONE", 2);  // same key, same value
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("software\\MYKEY", false));
    int32_t v = 0;
    EXPECT_TRUE(reg.ReadInteger("valueone", v));
    EXPECT_EQ(v, 2);
    Names names;
    ASSERT_TRUE(reg.GetValueNames(names));
    EXPECT_EQ(names, Names{"ValueOne"});
    reg.CloseKey();
    ASSERT_TRUE(reg.OpenKey("Software", false));
    ASSERT_TRUE(reg.GetKeyNames(names));
    // The key keeps MyKey, the spelling of its first writing, not mykey.
    EXPECT_EQ(names, Names{"MyKey"});
}

TEST_F(RegistryTest, SubkeysListInFoldedOrder) {
    // Upper-case folding puts "_" (0x5F) after the letters, as Windows lists them.
    for (const char* name : {"b", "_under", "A", "Zed", "a1", "9", "\xc3\xa9t\xc3\xa9"})
        Put(std::string("Root\\") + name, "x", 0);
    // A grandchild, which must not appear among Root's direct subkeys.
    Put("Root\\A\\Deeper", "x", 0);
    Put("Rootless", "x", 0);  // a sibling whose name starts like the key's
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("Root", false));
    // Starts non-empty: GetKeyNames must replace the list, not append to it.
    Names names{"stale"};
    ASSERT_TRUE(reg.GetKeyNames(names));
    // Folded, the names compare as 9 (0x39), A, A1, B, ZED, _UNDER (0x5F), then the UTF-8 name
    // starting 0xC3; A sorts before A1 as its prefix.
    EXPECT_EQ(names, (Names{"9", "A", "a1", "b", "Zed", "_under", "\xc3\xa9t\xc3\xa9"}));
}

TEST_F(RegistryTest, ValueNamesKeepTheOrderOfFirstWriting) {
    {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey("K", true));
        for (const char* n : {"Zeta", "alpha", "Mid"})
            reg.WriteInteger(n, 1);
        ASSERT_TRUE(reg.CloseKey());
    }
    Put("K", "ALPHA", 5);  // an update keeps the place
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("K", false));
    Names names;
    ASSERT_TRUE(reg.GetValueNames(names));
    // alpha keeps both its second place and its first spelling after the update as ALPHA.
    EXPECT_EQ(names, (Names{"Zeta", "alpha", "Mid"}));
}

// A lookup finds each value whatever the order of the reads and writes before it.
TEST_F(RegistryTest, EachValueIsFoundInAnyOrderOfCalls) {
    const Names stored = {"One", "Two", "Three", "Four", "Five"};
    // Orders with repeats and gaps: {2, 2, 0, 4, 1, 3} reads Three twice, {4, 0, 4, 0} reads only
    // Five and One.
    const std::vector<std::vector<size_t>> orders = {
        {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 2, 0, 4, 1, 3}, {4, 0, 4, 0}, {1, 3, 0, 2, 4}};
    for (size_t n = 0; n < orders.size(); ++n) {
        const std::vector<size_t>& order = orders[n];
        const std::string key = "K" + std::to_string(n);
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(key, true));
        for (size_t i = 0; i < stored.size(); ++i)
            reg.WriteInteger(stored[i], static_cast<int32_t>(i + 1));
        ASSERT_TRUE(reg.CloseKey());
        // The key and value names go through FoldName, and each must still find what was stored
        // under its first spelling.
        ASSERT_TRUE(reg.OpenKey(FoldName(key), false));
        for (size_t i : order) {
            int32_t v = 0;
            EXPECT_TRUE(reg.ReadInteger(FoldName(stored[i]), v)) << stored[i];
            EXPECT_EQ(v, static_cast<int32_t>(i + 1)) << stored[i];
        }
        // The handle's own writes, a deletion and a new value, read in the same order.
        ASSERT_TRUE(reg.WriteInteger(stored[order[0]], 10));
        ASSERT_TRUE(reg.DeleteValue(stored[order[1]]));
        ASSERT_TRUE(reg.WriteInteger("Six", 6));
        for (size_t i : order) {
            int32_t v = 0;
            const bool deleted = i == order[1];
            // ReadInteger must fail exactly for the deleted value.
            EXPECT_EQ(reg.ReadInteger(stored[i], v), !deleted) << stored[i];
            if (!deleted) {
                EXPECT_EQ(v, i == order[0] ? 10 : static_cast<int32_t>(i + 1)) << stored[i];
            }
        }
        int32_t six = 0;
        // Six is found by another case before any commit.
        EXPECT_TRUE(reg.ReadInteger("SIX", six));
        EXPECT_EQ(six, 6);
        EXPECT_FALSE(reg.ValueExists("Seven"));
        // What the commit stores is what the handle held.
        Names held, after;
        ASSERT_TRUE(reg.GetValueNames(held));
        ASSERT_TRUE(reg.CloseKey());
        ASSERT_TRUE(reg.OpenKey(key, false));
        ASSERT_TRUE(reg.GetValueNames(after));
        EXPECT_EQ(after, held);
        for (size_t i = 0; i < stored.size(); ++i) {
            int32_t v = 0;
            const bool deleted = i == order[1];
            EXPECT_EQ(reg.ReadInteger(stored[i], v), !deleted) << stored[i];
            if (!deleted) {
                EXPECT_EQ(v, i == order[0] ? 10 : static_cast<int32_t>(i + 1)) << stored[i];
            }
        }
        EXPECT_TRUE(reg.ReadInteger("six", six));
        EXPECT_EQ(six, 6);
    }
}

TEST_F(RegistryTest, PathsResolveFromTheRootOrTheOpenKey) {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("System\\ZUB\\Users\\", true));  // trailing "\" ignored
    EXPECT_EQ(reg.CurrentPath(), "System\\ZUB\\Users");
    ASSERT_TRUE(reg.OpenKey("anna\\Computers", true));  // relative to the open key
    EXPECT_EQ(reg.CurrentPath(), "System\\ZUB\\Users\\anna\\Computers");
    ASSERT_TRUE(reg.OpenKey("\\System\\ZUB", false));  // absolute
    EXPECT_EQ(reg.CurrentPath(), "System\\ZUB");
    reg.CloseKey();
    // Lookups ignore case at every level of the path.
    EXPECT_TRUE(reg.KeyExists("System\\ZUB\\Users\\ANNA\\computers"));
    EXPECT_FALSE(reg.KeyExists("System\\ZUB\\Users\\bob"));
    // KeyExists sets NotFound for a missing key as well as returning false.
    EXPECT_EQ(reg.LastStatus(), Status::NotFound);
    // Rejected: an empty path, the root alone, an empty segment between two separators, and a path
    // starting with two separators.
    for (const char* bad : {"", "\\", "A\\\\B", "\\\\A"}) {
        EXPECT_FALSE(reg.OpenKey(bad, true)) << bad;
        EXPECT_EQ(reg.LastStatus(), Status::InvalidArgument) << bad;
    }
}

TEST_F(RegistryTest, KeysAreCreatedWithTheirParentsOnlyOnRequest) {
    Registry reg;
    EXPECT_FALSE(reg.OpenKey("A\\B\\C", false));
    EXPECT_EQ(reg.LastStatus(), Status::NotFound);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("machine.db")));  // no hive made for that
    // With create, A and A\B are made as well as A\B\C.
    ASSERT_TRUE(reg.OpenKey("A\\B\\C", true));
    reg.CloseKey();
    for (const char* key : {"A", "a\\b", "A\\B\\C"})
        EXPECT_TRUE(reg.KeyExists(key)) << key;
    ASSERT_TRUE(reg.OpenKey("A", false));
    Names names;
    reg.GetKeyNames(names);
    // Only the direct child B is listed, not C.
    EXPECT_EQ(names, Names{"B"});
}

TEST_F(RegistryTest, WritesAreSeenAtOnceAndStoredAtClose) {
    Registry writer;
    ASSERT_TRUE(writer.OpenKey("K", true));
    writer.WriteInteger("A", 1);
    writer.WriteString("B", "one");
    int32_t v = 0;
    // The writer sees its own uncommitted values at once.
    EXPECT_TRUE(writer.ReadInteger("A", v));
    EXPECT_EQ(v, 1);

    Registry reader;
    ASSERT_TRUE(reader.OpenKey("K", false));
    EXPECT_FALSE(reader.ValueExists("A"));  // not committed yet
    reader.CloseKey();

    ASSERT_TRUE(writer.CloseKey());
    ASSERT_TRUE(reader.OpenKey("K", false));
    // After the commit the reader sees both values, B by lower-case b.
    EXPECT_TRUE(reader.ReadInteger("A", v));
    EXPECT_TRUE(reader.ValueExists("b"));
    reader.CloseKey();

    // A value may change type; a deleted value is gone after the commit.
    ASSERT_TRUE(writer.OpenKey("K", false));
    // Changes A from DWord to String.
    EXPECT_TRUE(writer.WriteString("A", "now text"));
    EXPECT_TRUE(writer.DeleteValue("b"));
    // A second delete of the same value fails with NotFound, as it is already gone from the
    // pending state.
    EXPECT_FALSE(writer.DeleteValue("b"));
    EXPECT_EQ(writer.LastStatus(), Status::NotFound);
    ASSERT_TRUE(writer.CloseKey());
    ASSERT_TRUE(reader.OpenKey("K", false));
    EXPECT_EQ(reader.GetDataType("A"), ValueType::String);
    EXPECT_FALSE(reader.ValueExists("B"));
}

TEST_F(RegistryTest, AnotherOpenOrTheEndOfTheHandleCommits) {
    {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey("First", true));
        reg.WriteInteger("X", 1);
        // Opening Second commits First's pending X before the handle moves on.
        ASSERT_TRUE(reg.OpenKey("\\Second", true));
        reg.WriteInteger("Y", 2);
        // A failed open leaves the open key open.
        EXPECT_FALSE(reg.OpenKey("\\Missing", false));
        EXPECT_EQ(reg.CurrentPath(), "Second");
    }
    Registry reg;
    ASSERT_TRUE(reg.OpenKey("First", false));
    EXPECT_TRUE(reg.ValueExists("X"));
    ASSERT_TRUE(reg.OpenKey("\\Second", false));
    EXPECT_TRUE(reg.ValueExists("Y"));
}

TEST_F(RegistryTest, CallsWithoutAnOpenKeyFail) {
    Registry reg;
    int32_t v = 3;
    Names names{"x"};
    EXPECT_FALSE(reg.WriteInteger("A", 1));
    EXPECT_EQ(reg.LastStatus(), Status::NoKeyOpen);
    EXPECT_FALSE(reg.ReadInteger("A", v));
    EXPECT_EQ(v, 3);
    // A failing GetKeyNames still clears the list, so stale names are not read as a result.
    EXPECT_FALSE(reg.GetKeyNames(names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(reg.GetValueNames(names));
    EXPECT_FALSE(reg.ValueExists("A"));
    EXPECT_EQ(reg.GetDataType("A"), ValueType::None);
    // CloseKey with no key open succeeds, as there is nothing to commit.
    EXPECT_TRUE(reg.CloseKey());
    ASSERT_TRUE(reg.OpenKey("K", true));
    // An empty value name is refused once a key is open.
    EXPECT_FALSE(reg.WriteInteger("", 1));
    EXPECT_EQ(reg.LastStatus(), Status::InvalidArgument);
}

TEST_F(RegistryTest, ReadOnlyKeysRefuseWritesAndCreation) {
    Put("K", "A", 1);
    Registry reg;
    // OpenKeyReadOnly makes this key read-only even on a read-write handle.
    ASSERT_TRUE(reg.OpenKeyReadOnly("K"));
    EXPECT_FALSE(reg.WriteInteger("A", 2));
    EXPECT_EQ(reg.LastStatus(), Status::AccessDenied);
    EXPECT_FALSE(reg.DeleteValue("A"));
    ASSERT_TRUE(reg.CloseKey());

    Registry ro(Access::ReadOnly);
    ASSERT_TRUE(ro.OpenKey("K", true));  // exists: opened for reading
    EXPECT_FALSE(ro.WriteInteger("A", 2));
    // A read-only handle cannot create a key; KeyExists below confirms nothing was made.
    EXPECT_FALSE(ro.OpenKey("New", true));
    EXPECT_EQ(ro.LastStatus(), Status::AccessDenied);
    EXPECT_FALSE(ro.DeleteKey("K"));
    EXPECT_FALSE(ro.KeyExists("New"));
}

TEST_F(RegistryTest, DeleteKeyRemovesTheTreeOnly) {
    Put("Users\\anna", "A", 1);
    Put("Users\\anna\\Computers\\PC1", "T", 5);
    Put("Users\\annabel", "A", 2);  // shares the prefix, stays
    // The path separator is 0x5C and ] is 0x5D.
    Put("Users\\anna]x", "A", 3);   // the byte after "\" ends the range, stays
    Registry reg;
    // The delete matches case-insensitively and takes the whole subtree.
    EXPECT_TRUE(reg.DeleteKey("users\\ANNA"));
    EXPECT_FALSE(reg.KeyExists("Users\\anna"));
    EXPECT_FALSE(reg.KeyExists("Users\\anna\\Computers\\PC1"));
    EXPECT_TRUE(reg.KeyExists("Users\\annabel"));
    EXPECT_TRUE(reg.KeyExists("Users\\anna]x"));
    EXPECT_FALSE(reg.DeleteKey("Users\\anna"));
    EXPECT_EQ(reg.LastStatus(), Status::NotFound);
    // A new key of the same name starts empty.
    ASSERT_TRUE(reg.OpenKey("Users\\anna", true));
    EXPECT_FALSE(reg.ValueExists("A"));
    Names names;
    reg.GetKeyNames(names);
    EXPECT_TRUE(names.empty());
}

TEST_F(RegistryTest, CommitToAKeyDeletedMeanwhileFails) {
    Put("Users\\anna", "A", 1);
    Registry writer;
    ASSERT_TRUE(writer.OpenKey("Users\\anna", false));
    // Pending in writer until CloseKey.
    writer.WriteInteger("A", 2);
    Registry other;
    ASSERT_TRUE(other.DeleteKey("Users\\anna"));
    // Another handle deleted the key after the writer opened it, so the commit fails with NotFound
    // instead of recreating it.
    EXPECT_FALSE(writer.CloseKey());
    EXPECT_EQ(writer.LastStatus(), Status::NotFound);
    EXPECT_FALSE(other.KeyExists("Users\\anna"));

    // Recreated meanwhile: still a different key, the stale writes are not applied.
    Put("Users\\bob", "A", 1);
    ASSERT_TRUE(writer.OpenKey("Users\\bob", false));
    writer.WriteInteger("A", 2);
    ASSERT_TRUE(other.DeleteKey("Users\\bob"));
    // bob is deleted and recreated with B before the writer commits, so the key found at commit is
    // a different key of the same name.
    Put("Users\\bob", "B", 1);
    EXPECT_FALSE(writer.CloseKey());
    ASSERT_TRUE(other.OpenKey("Users\\bob", false));
    EXPECT_FALSE(other.ValueExists("A"));
    ASSERT_TRUE(other.CloseKey());

    // Opening another key commits too, and its failure fails that open.
    Put("Users\\carl", "A", 1);
    ASSERT_TRUE(writer.OpenKey("Users\\carl", false));
    writer.WriteInteger("A", 2);
    ASSERT_TRUE(other.DeleteKey("Users\\carl"));
    // Opening dora first commits the pending write to the deleted carl; that commit fails, so the
    // open fails, dora is not created, and carl stays the current path.
    EXPECT_FALSE(writer.OpenKey("\\Users\\dora", true));
    EXPECT_EQ(writer.LastStatus(), Status::NotFound);
    EXPECT_EQ(writer.CurrentPath(), "Users\\carl");
    EXPECT_FALSE(other.KeyExists("Users\\dora"));
    EXPECT_FALSE(other.KeyExists("Users\\carl"));
}

TEST_F(RegistryTest, UnchangedValuesWriteNothing) {
    Put("K", "A", 1);
    EXPECT_EQ(DataVersionAfter([&] {
                  Registry reg;
                  ASSERT_TRUE(reg.OpenKey("K", true));
                  // Writing a value equal to the stored one, under other case, is not a change.
                  reg.WriteInteger("a", 1);    // the same value again
                  reg.WriteInteger("New", 1);  // written and deleted again
                  reg.DeleteValue("New");
                  ASSERT_TRUE(reg.CloseKey());
              }),
              0);
    // Changing A from 1 to 2 must show as a commit.
    EXPECT_NE(DataVersionAfter([&] { Put("K", "A", 2); }), 0);
}

TEST_F(RegistryTest, HivesAreSeparateByRoot) {
    Put("K", "Machine", 1);
    Registry user;
    // CurrentUser keeps its keys in user.db, apart from machine.db.
    user.SetRootKey(RootKey::CurrentUser);
    EXPECT_EQ(user.GetRootKey(), RootKey::CurrentUser);
    EXPECT_FALSE(user.KeyExists("K"));
    ASSERT_TRUE(user.OpenKey("K", true));
    user.WriteInteger("User", 1);
    ASSERT_TRUE(user.CloseKey());
    EXPECT_TRUE(std::filesystem::exists(dir_.File("user.db")));
    Registry machine;
    ASSERT_TRUE(machine.OpenKey("K", false));
    EXPECT_FALSE(machine.ValueExists("User"));
}

TEST_F(RegistryTest, ConnectWithoutAComputerFailsAndLeavesTheLocalHive) {
    Put("K", "A", 1);
    Registry reg;
    // Only separators and no computer name, so the connect fails with ConnectFailed.
    EXPECT_FALSE(reg.RegistryConnect("\\\\"));
    EXPECT_EQ(reg.LastStatus(), Status::ConnectFailed);
    // The failed connect leaves the handle on the local hive, where K is still found.
    EXPECT_TRUE(reg.KeyExists("K"));
    reg.SetRootKey(RootKey::CurrentUser);
    EXPECT_FALSE(reg.RegistryConnect("host"));  // only HKEY_LOCAL_MACHINE is served remotely
}

TEST(RegistryStatus, EveryStatusHasAText) {
    for (Status s : {Status::Ok, Status::NotFound, Status::WrongType, Status::NoKeyOpen,
                     Status::AccessDenied, Status::StoreUnavailable, Status::ConnectFailed,
                     Status::InvalidArgument, Status::IoError})
        EXPECT_STRNE(StatusText(s), "unknown registry status");
}

}  // namespace
}  // namespace zub::registry
