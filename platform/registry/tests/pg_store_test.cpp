// The shared store keeps the semantics of the SQLite hive: every scenario runs on both and must
// give the same, expected, answers.

#include <string>
#include <vector>

#include "platform/registry/Store.h"
#include "platform/registry/tests/pg_fixture.h"

namespace zub::registry::test {
namespace {

class PgStoreTest : public PgRegistryTest, public ::testing::WithParamInterface<bool> {
  protected:
    // A handle on the shared store (the parameter) or on this computer's hive.
    bool Attach(Registry& r) { return !GetParam() || r.RegistryConnect(kHost); }
};

TEST_P(PgStoreTest, SubkeysListInFoldedBytewiseOrder) {
    // Upper-case folding puts "_" (0x5F) after the letters and bytes above 0x7F last; a store
    // that folded to lower case or used a locale would order these differently.
    const std::vector<std::string> created{"b",  "_x", "A", "a1", "B2", "Zed", "\xc3\xa9t\xc3\xa9",
                                           "[k", "0"};
    const std::vector<std::string> expected{
        "0", "A", "a1", "b", "B2", "Zed", "[k", "_x", "\xc3\xa9t\xc3\xa9"};
    Registry r;
    ASSERT_TRUE(Attach(r));
    for (const auto& name : created)
        ASSERT_TRUE(r.OpenKey("\\Order\\" + name, true)) << name;
    // A name that differs only in case is the same key, and keeps the case it was made with.
    ASSERT_TRUE(r.OpenKey("\\ORDER\\ZED", true));
    ASSERT_TRUE(r.OpenKey("\\order", false));
    std::vector<std::string> names{"stale"};
    ASSERT_TRUE(r.GetKeyNames(names));
    EXPECT_EQ(names, expected);
}

TEST_P(PgStoreTest, ValuesKeepTypeAndEveryByte) {
    const std::string binary("\x00\xff\x01\x80", 4);
    const std::string latin1(
        "Gr\xfc\xdf"
        "e",
        5);  // not UTF-8: stored as it is
    Registry r;
    ASSERT_TRUE(Attach(r));
    ASSERT_TRUE(r.OpenKey("Types", true));
    ASSERT_TRUE(r.WriteInteger("Zero", 0));
    ASSERT_TRUE(r.WriteInteger("MinusOne", -1));
    ASSERT_TRUE(r.WriteInteger("Max", 2147483647));
    ASSERT_TRUE(r.WriteString("Text", latin1));
    ASSERT_TRUE(r.WriteString("Empty", ""));
    ASSERT_TRUE(r.WriteExpandString("Expand", "%TEMP%\\x"));
    ASSERT_TRUE(r.WriteBinary("Bytes", binary));
    ASSERT_TRUE(r.CloseKey());

    Registry reader(Access::ReadOnly);
    ASSERT_TRUE(Attach(reader));
    ASSERT_TRUE(reader.OpenKeyReadOnly("types"));
    int32_t i = 7;
    EXPECT_TRUE(reader.ReadInteger("zero", i));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(reader.ReadInteger("MINUSONE", i));
    EXPECT_EQ(i, -1);
    EXPECT_TRUE(reader.ReadInteger("Max", i));
    EXPECT_EQ(i, 2147483647);
    std::string s;
    EXPECT_TRUE(reader.ReadString("Text", s));
    EXPECT_EQ(s, latin1);
    EXPECT_TRUE(reader.ReadString("Empty", s));
    EXPECT_EQ(s, "");
    EXPECT_TRUE(reader.ReadString("Expand", s));
    EXPECT_EQ(s, "%TEMP%\\x");
    EXPECT_TRUE(reader.ReadBinary("Bytes", s));
    EXPECT_EQ(s, binary);
    EXPECT_EQ(reader.GetDataType("Zero"), ValueType::DWord);
    EXPECT_EQ(reader.GetDataType("Text"), ValueType::String);
    EXPECT_EQ(reader.GetDataType("Expand"), ValueType::ExpandString);
    EXPECT_EQ(reader.GetDataType("Bytes"), ValueType::Binary);
    EXPECT_EQ(reader.GetDataType("Missing"), ValueType::None);
    // A read of the wrong type fails and leaves the target alone.
    i = 42;
    EXPECT_FALSE(reader.ReadInteger("Text", i));
    EXPECT_EQ(reader.LastStatus(), Status::WrongType);
    EXPECT_EQ(i, 42);
    // A read-only handle writes nothing.
    EXPECT_FALSE(reader.WriteInteger("Zero", 1));
}

TEST_P(PgStoreTest, ValueNamesIgnoreCaseKeepFirstCaseAndFirstWriteOrder) {
    Registry r;
    ASSERT_TRUE(Attach(r));
    ASSERT_TRUE(r.OpenKey("Names", true));
    ASSERT_TRUE(r.WriteInteger("Zeta", 1));
    ASSERT_TRUE(r.WriteInteger("alpha", 2));
    ASSERT_TRUE(r.WriteInteger("Mid", 3));
    ASSERT_TRUE(r.CloseKey());
    ASSERT_TRUE(r.OpenKey("names", false));
    ASSERT_TRUE(r.WriteInteger("ALPHA", 20));  // an update: keeps its place and its case
    ASSERT_TRUE(r.DeleteValue("zeta"));
    ASSERT_TRUE(r.CloseKey());
    ASSERT_TRUE(r.OpenKey("Names", false));
    ASSERT_TRUE(r.WriteInteger("Zeta", 10));  // written again: now the last
    ASSERT_TRUE(r.CloseKey());

    Registry reader;
    ASSERT_TRUE(Attach(reader));
    ASSERT_TRUE(reader.OpenKey("NAMES", false));
    std::vector<std::string> names;
    ASSERT_TRUE(reader.GetValueNames(names));
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Mid", "Zeta"}));
    int32_t v = 0;
    EXPECT_TRUE(reader.ReadInteger("Alpha", v));
    EXPECT_EQ(v, 20);
}

TEST_P(PgStoreTest, CreatesMissingParentsOnlyWhenAsked) {
    Registry r;
    ASSERT_TRUE(Attach(r));
    EXPECT_FALSE(r.OpenKey("System\\ZUB\\Users\\Alice", false));
    EXPECT_EQ(r.LastStatus(), Status::NotFound);
    EXPECT_FALSE(r.OpenKeyReadOnly("System\\ZUB"));
    EXPECT_FALSE(r.KeyExists("System"));
    ASSERT_TRUE(r.OpenKey("System\\ZUB\\Users\\Alice\\Computers\\PC1", true));
    // A relative path goes on from the open key.
    ASSERT_TRUE(r.OpenKey("\\System\\ZUB\\Users", false));
    ASSERT_TRUE(r.OpenKey("Bob\\", true));
    EXPECT_EQ(FoldName(r.CurrentPath()), FoldName("System\\ZUB\\Users\\Bob"));
    EXPECT_TRUE(r.KeyExists("\\System\\ZUB\\Users\\Alice\\Computers"));
    ASSERT_TRUE(r.OpenKey("\\System\\ZUB\\Users", false));
    std::vector<std::string> names;
    ASSERT_TRUE(r.GetKeyNames(names));
    EXPECT_EQ(names, (std::vector<std::string>{"Alice", "Bob"}));
}

TEST_P(PgStoreTest, DeleteKeyTakesItsSubtreeAndNothingElse) {
    Registry r;
    ASSERT_TRUE(Attach(r));
    for (const char* path : {"U\\Al", "U\\Al\\Computers\\PC1", "U\\Alice", "U\\Al]x", "U\\Al\\"})
        ASSERT_TRUE(r.OpenKey(std::string("\\") + path, true)) << path;
    ASSERT_TRUE(r.OpenKey("\\U\\Al\\Computers\\PC1", false));
    ASSERT_TRUE(r.WriteInteger("TimeUsageMon", 5));
    ASSERT_TRUE(r.CloseKey());
    ASSERT_TRUE(r.DeleteKey("\\u\\AL"));
    EXPECT_FALSE(r.KeyExists("\\U\\Al"));
    EXPECT_FALSE(r.KeyExists("\\U\\Al\\Computers\\PC1"));
    ASSERT_TRUE(r.OpenKey("\\U", false));
    std::vector<std::string> names;
    ASSERT_TRUE(r.GetKeyNames(names));
    EXPECT_EQ(names, (std::vector<std::string>{"Alice", "Al]x"}));
    // Made again, the key is empty: its old values went with it.
    ASSERT_TRUE(r.OpenKey("\\U\\Al\\Computers\\PC1", true));
    EXPECT_FALSE(r.ValueExists("TimeUsageMon"));
}

TEST_P(PgStoreTest, WritesLandTogetherAtCloseAndNotOnADeletedKey) {
    Registry writer;
    Registry reader;
    ASSERT_TRUE(Attach(writer));
    ASSERT_TRUE(Attach(reader));
    ASSERT_TRUE(writer.OpenKey("Group", true));
    ASSERT_TRUE(writer.WriteInteger("A", 1));
    ASSERT_TRUE(writer.WriteInteger("B", 2));
    ASSERT_TRUE(reader.OpenKey("Group", false));
    EXPECT_FALSE(reader.ValueExists("A"));
    ASSERT_TRUE(writer.CloseKey());
    ASSERT_TRUE(reader.OpenKey("\\Group", false));
    EXPECT_TRUE(reader.ValueExists("A"));
    EXPECT_TRUE(reader.ValueExists("B"));

    // A key deleted while open is not brought back by a late save.
    ASSERT_TRUE(writer.OpenKey("\\Group", false));
    ASSERT_TRUE(writer.WriteInteger("C", 3));
    ASSERT_TRUE(reader.DeleteKey("\\Group"));
    EXPECT_FALSE(writer.CloseKey());
    EXPECT_EQ(writer.LastStatus(), Status::NotFound);
    EXPECT_FALSE(reader.KeyExists("\\Group"));
}

// Commits gathered in a batch: stored together (over the network in one round trip), the last
// write of a value winning, a key made in the batch made, and a key deleted meanwhile failing
// its owner alone.
TEST_P(PgStoreTest, ABatchStoresItsCommitsTogetherAndFailsOnlyAKeyDeletedMeanwhile) {
    {
        Registry r;
        ASSERT_TRUE(Attach(r));
        for (const char* key : {"\\Batch\\K1", "\\Batch\\K2"}) {
            ASSERT_TRUE(r.OpenKey(key, true));
            ASSERT_TRUE(r.WriteInteger("V", 0));
            ASSERT_TRUE(r.WriteString("Gone", "soon"));
        }
        ASSERT_TRUE(r.CloseKey());
    }
    CommitBatch batch;
    auto write = [&](int64_t owner, const std::string& key, bool create, int32_t value) {
        BatchOwner as(owner);
        Registry r;
        ASSERT_TRUE(Attach(r));
        ASSERT_TRUE(r.OpenKey(key, create)) << StatusText(r.LastStatus());
        ASSERT_TRUE(r.WriteInteger("V", value));
        r.DeleteValue("Gone");
        ASSERT_TRUE(r.CloseKey());
    };
    write(1, "\\Batch\\K1", false, 1);
    write(1, "\\Batch\\K1", false, 11);
    write(2, "\\Batch\\K2", false, 2);
    write(3, "\\Batch\\New\\Sub", true, 3);
    write(3, "\\Batch\\New\\Sub", true, 33);
    {
        Registry r;
        ASSERT_TRUE(Attach(r));
        ASSERT_TRUE(r.DeleteKey("\\Batch\\K2"));
    }
    const uint64_t trips = pg::RoundTrips();
    EXPECT_EQ(batch.Finish(), std::vector<int64_t>{2});
    if (GetParam()) {
        EXPECT_EQ(pg::RoundTrips() - trips, 1u);
    }

    Registry r;
    ASSERT_TRUE(Attach(r));
    int32_t v = -1;
    ASSERT_TRUE(r.OpenKey("\\Batch\\K1", false));
    EXPECT_TRUE(r.ReadInteger("V", v));
    EXPECT_EQ(v, 11);
    EXPECT_FALSE(r.ValueExists("Gone"));
    ASSERT_TRUE(r.OpenKey("\\Batch\\New\\Sub", false));
    EXPECT_TRUE(r.ReadInteger("V", v));
    EXPECT_EQ(v, 33);
    EXPECT_FALSE(r.KeyExists("\\Batch\\K2"));
}

TEST_P(PgStoreTest, AReadAheadServesASubtreeFromOneRead) {
    {
        Registry r;
        ASSERT_TRUE(Attach(r));
        for (const char* key : {"\\Tree\\a", "\\Tree\\a\\x", "\\Tree\\B", "\\TreeTop"}) {
            ASSERT_TRUE(r.OpenKey(key, true));
            ASSERT_TRUE(r.WriteString("Name", key));
        }
        ASSERT_TRUE(r.CloseKey());
    }
    ReadAhead ahead("Tree");
    Registry r;
    ASSERT_TRUE(Attach(r));
    const uint64_t trips = pg::RoundTrips();
    std::vector<std::string> names;
    ASSERT_TRUE(r.OpenKey("\\tree", false));
    ASSERT_TRUE(r.GetKeyNames(names));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "B"}));
    std::string text;
    ASSERT_TRUE(r.OpenKey("\\TREE\\A\\X", false));
    EXPECT_TRUE(r.ReadString("name", text));
    EXPECT_EQ(text, "\\Tree\\a\\x");
    EXPECT_FALSE(r.KeyExists("\\Tree\\c"));
    if (GetParam()) {
        EXPECT_EQ(pg::RoundTrips() - trips, 1u);
    }
    ASSERT_TRUE(r.OpenKey("\\TreeTop", false)) << "a sibling outside the subtree";
}

INSTANTIATE_TEST_SUITE_P(Stores, PgStoreTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Shared" : "Local"; });

// A key's open is one round trip with all its values, a listing one, a commit one.
TEST_F(PgRegistryTest, OneRoundTripPerKeyOperation) {
    Registry r;
    ASSERT_TRUE(r.RegistryConnect(kHost));
    uint64_t before = pg::RoundTrips();
    ASSERT_TRUE(r.OpenKey("System\\ZUB\\Users\\Alice", true));
    EXPECT_EQ(pg::RoundTrips() - before, 1u);
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(r.WriteInteger("V" + std::to_string(i), i));
    EXPECT_EQ(pg::RoundTrips() - before, 1u);
    ASSERT_TRUE(r.CloseKey());
    EXPECT_EQ(pg::RoundTrips() - before, 2u);
    ASSERT_TRUE(r.OpenKey("\\System\\ZUB\\Users", false));
    std::vector<std::string> names;
    ASSERT_TRUE(r.GetKeyNames(names));
    EXPECT_EQ(pg::RoundTrips() - before, 4u);
    // Reconnecting reuses the thread's connection: no round trip, no new connection.
    uint64_t attempts = pg::ConnectAttempts();
    Registry again;
    ASSERT_TRUE(again.RegistryConnect(kHost));
    EXPECT_EQ(pg::ConnectAttempts(), attempts);
    EXPECT_EQ(pg::RoundTrips() - before, 4u);
}

}  // namespace
}  // namespace zub::registry::test
