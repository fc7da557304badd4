/*
 * Tests how the preference record is read from and written to the machine hive of the fixture's
 * store, and how minute counts are formatted. ReadPrefs takes the values in a fixed order, the
 * same order WritePrefs stores them in. It stops at the first boolean that is missing or mistyped,
 * and at the first text that is mistyped, leaving the later fields as they were. Missing texts
 * read as empty. Once reading ends, empty notice texts get their defaults and a missing computer
 * name turns remote mode off. The answer is whether the key could be opened, not whether every
 * value was read.
 */
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/core/Environment.h"
#include "shared/ZubShared.h"
#include "shared/tests/SharedFixture.h"

namespace zub::test {
namespace {

using registry::ValueType;

// The lambdas below capture nothing, so they reach the key path through this namespace-scope copy.
const std::string kKey = PreferencesKeyPath;

// A record whose every field differs from what the fixtures store.
TZubPrefs Previous() {
    TZubPrefs p;
    p.Use24HourClock = false;
    p.DoubleClickIsTimeUsage = true;
    p.RptTimeUsagePerComputer = true;
    p.UseRemoteRegistry = false;
    p.RemoteRegistry = "oldhost";
    p.MsgNotAllowedText = "old not allowed";
    p.MsgWarningText = "";
    p.MsgReachedLimitText = "old reached";
    p.UseDebugLogging = true;
    p.DoNotForceLogoff = true;
    return p;
}

class PrefsTest : public SharedFixture {
  protected:
    // The first n values of the registry order, each different from Previous().
    void StoreFirst(int n) {
        // The writes are in the order ReadPrefs reads, so StoreFirst(n) stores a prefix of it and
        // n runs from 0 to 10; StoreFirst(1), for example, leaves DoubleClickIsTimeUsage missing,
        // which ends the reading right after Use24HourClock.
        const std::vector<std::function<void()>> writes = {
            [] { PutDword(kKey, "Use24HourClock", 1); },
            [] { PutDword(kKey, "DoubleClickIsTimeUsage", 0); },
            [] { PutDword(kKey, "RptTimeUsagePerComputer", 0); },
            [] { PutDword(kKey, "UseRemoteRegistry", 1); },
            [] { PutString(kKey, "RemoteRegistry", "server"); },
            [] { PutString(kKey, "MsgNotAllowedText", "not allowed"); },
            [] { PutString(kKey, "MsgWarningText", "%d left"); },
            [] { PutString(kKey, "MsgReachedLimitText", "reached"); },
            [] { PutDword(kKey, "DoNotForceLogoff", 0); },
            [] { PutDword(kKey, "UseDebugLogging", 0); },
        };
        for (int i = 0; i < n; ++i)
            writes[i]();
    }
};

// Before the preferences are first stored the notices still read the default texts; the rest of
// the record is left as it was.
TEST_F(PrefsTest, MissingKeyLeavesTheRecordButGivesEmptyNoticeTextsTheirDefaults) {
    // A default-constructed record with no key in the store: the call answers false, but the three
    // notice texts still end up with their defaults.
    TZubPrefs fresh;
    EXPECT_FALSE(ReadPrefs(fresh));
    EXPECT_EQ(fresh.MsgNotAllowedText, DefaultMsgNotAllowedText);
    EXPECT_EQ(fresh.MsgWarningText, DefaultMsgWarningText);
    EXPECT_EQ(fresh.MsgReachedLimitText, DefaultMsgReachedLimitText);
    EXPECT_FALSE(fresh.Use24HourClock);
    EXPECT_TRUE(fresh.RemoteRegistry.empty());

    // Only the parent key exists, so the open still fails, and of Previous()'s texts only the
    // empty warning text is replaced.
    MakeKey("System\\ZUB");  // the parent alone is not the key
    TZubPrefs p = Previous();
    EXPECT_FALSE(ReadPrefs(p));
    EXPECT_EQ(p.MsgWarningText, DefaultMsgWarningText);
    EXPECT_EQ(p.MsgNotAllowedText, "old not allowed");
    EXPECT_EQ(p.MsgReachedLimitText, "old reached");
    EXPECT_EQ(p.RemoteRegistry, "oldhost");
    EXPECT_TRUE(p.DoNotForceLogoff);
}

TEST_F(PrefsTest, OnlyTheFirstBooleanStoredReadsItAndDefaultsEmptyTexts) {
    StoreFirst(1);
    TZubPrefs p = Previous();
    // The key exists, so the answer is true even though the reading stopped at the second value.
    EXPECT_TRUE(ReadPrefs(p));
    TZubPrefs expected = Previous();
    expected.Use24HourClock = true;
    expected.MsgWarningText = DefaultMsgWarningText;
    EXPECT_EQ(p, expected);
}

TEST_F(PrefsTest, AllValuesRead) {
    StoreFirst(10);
    TZubPrefs p = Previous();
    EXPECT_TRUE(ReadPrefs(p));
    // The braces follow the field declaration order of TZubPrefs.
    const TZubPrefs expected{true,          false,     false,     true,  "server",
                             "not allowed", "%d left", "reached", false, false};
    EXPECT_EQ(p, expected);
}

TEST_F(PrefsTest, MistypedBooleanEndsTheReading) {
    // The ninth write is DoNotForceLogoff; UseDebugLogging, the tenth value, is then stored as a
    // string instead of a DWORD.
    StoreFirst(9);
    PutString(kKey, "UseDebugLogging", "0");
    TZubPrefs p = Previous();
    // A mistyped value does not fail the call; it only ends the reading.
    EXPECT_TRUE(ReadPrefs(p));
    EXPECT_FALSE(p.DoNotForceLogoff);  // read before the mistyped value
    EXPECT_TRUE(p.UseDebugLogging);    // kept
    EXPECT_EQ(p.MsgReachedLimitText, "reached");
}

TEST_F(PrefsTest, MistypedTextEndsTheReading) {
    StoreFirst(10);
    // MsgNotAllowedText, the sixth value, is stored as a DWORD, so only the five values before it
    // are read. MsgWarningText still gets its default because Previous() left it empty, and
    // DoNotForceLogoff keeps Previous()'s true.
    PutDword(kKey, "MsgNotAllowedText", 1);
    TZubPrefs p = Previous();
    EXPECT_TRUE(ReadPrefs(p));
    EXPECT_EQ(p.RemoteRegistry, "server");
    EXPECT_EQ(p.MsgNotAllowedText, "old not allowed");
    EXPECT_EQ(p.MsgWarningText, DefaultMsgWarningText);
    EXPECT_TRUE(p.DoNotForceLogoff);
}

TEST_F(PrefsTest, MissingOrEmptyTextsReadAsEmptyAndGetDefaults) {
    // Missing texts do not end the reading, unlike missing booleans, so the two booleans written
    // after the gap are still read.
    StoreFirst(4);  // the texts are all missing, the reading goes on to the last two
    PutDword(kKey, "DoNotForceLogoff", 0);
    PutDword(kKey, "UseDebugLogging", 0);
    TZubPrefs p = Previous();
    EXPECT_TRUE(ReadPrefs(p));
    EXPECT_EQ(p.RemoteRegistry, "");
    EXPECT_FALSE(p.UseRemoteRegistry) << "remote mode needs a computer name";
    EXPECT_EQ(p.MsgNotAllowedText, DefaultMsgNotAllowedText);
    EXPECT_EQ(p.MsgWarningText, DefaultMsgWarningText);
    EXPECT_EQ(p.MsgReachedLimitText, DefaultMsgReachedLimitText);
    EXPECT_FALSE(p.DoNotForceLogoff);
    EXPECT_FALSE(p.UseDebugLogging);

    StoreFirst(10);
    // An empty string stored for the computer name turns remote mode off just as a missing one
    // does; the stored 1 for UseRemoteRegistry does not survive it.
    PutString(kKey, "RemoteRegistry", "");
    PutString(kKey, "MsgWarningText", "");
    p = Previous();
    EXPECT_TRUE(ReadPrefs(p));
    EXPECT_FALSE(p.UseRemoteRegistry);
    EXPECT_EQ(p.MsgWarningText, "You have %d minutes left before your time limit ends for today.");
    EXPECT_EQ(p.MsgNotAllowedText, "not allowed");
}

TEST_F(PrefsTest, ExpandStringTakenUnexpandedAndNonZeroIsTrue) {
    StoreFirst(10);
    // The last argument stores the text as an expandable string; it is read back with %HOME% left
    // as written.
    PutString(kKey, "MsgReachedLimitText", "%HOME% done", true);
    // Any non-zero DWORD reads as true, here 7 and -1.
    PutDword(kKey, "DoNotForceLogoff", 7);
    PutDword(kKey, "UseDebugLogging", -1);
    TZubPrefs p;
    EXPECT_TRUE(ReadPrefs(p));
    EXPECT_EQ(p.MsgReachedLimitText, "%HOME% done");
    EXPECT_TRUE(p.DoNotForceLogoff);
    EXPECT_TRUE(p.UseDebugLogging);
}

TEST_F(PrefsTest, WriteCreatesTheKeyWithAllValuesInOrder) {
    // The fixture starts with an empty store, so this write must create the key itself.
    ASSERT_FALSE(KeyExists(kKey));
    TZubPrefs p = Previous();
    p.UseRemoteRegistry = true;
    p.MsgWarningText = "%d minutes";
    ASSERT_TRUE(WritePrefs(p));

    registry::Registry reg(registry::Access::ReadOnly);
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    std::vector<std::string> names;
    ASSERT_TRUE(reg.GetValueNames(names));
    const std::vector<std::string> order = {"Use24HourClock",          "DoubleClickIsTimeUsage",
                                            "RptTimeUsagePerComputer", "UseRemoteRegistry",
                                            "RemoteRegistry",          "MsgNotAllowedText",
                                            "MsgWarningText",          "MsgReachedLimitText",
                                            "DoNotForceLogoff",        "UseDebugLogging"};
    // Besides the order of the values, this shows that every one of the ten values is written,
    // whatever its content.
    EXPECT_EQ(names, order);
    for (const char* name : {"Use24HourClock", "DoubleClickIsTimeUsage", "RptTimeUsagePerComputer",
                             "UseRemoteRegistry", "DoNotForceLogoff", "UseDebugLogging"}) {
        EXPECT_EQ(reg.GetDataType(name), ValueType::DWord) << name;
    }
    for (const char* name :
         {"RemoteRegistry", "MsgNotAllowedText", "MsgWarningText", "MsgReachedLimitText"}) {
        EXPECT_EQ(reg.GetDataType(name), ValueType::String) << name;
    }
    int32_t value = -1;
    EXPECT_TRUE(reg.ReadInteger("Use24HourClock", value));
    // Booleans are stored as 0 and 1.
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(reg.ReadInteger("DoNotForceLogoff", value));
    EXPECT_EQ(value, 1);

    TZubPrefs back;
    EXPECT_TRUE(ReadPrefs(back));
    EXPECT_EQ(back.DoubleClickIsTimeUsage, p.DoubleClickIsTimeUsage);
    // The flag reads back as true only because RemoteRegistry is non-empty; with an empty name the
    // read would turn it off.
    EXPECT_EQ(back.UseRemoteRegistry, true);
    EXPECT_EQ(back.RemoteRegistry, "oldhost");
    EXPECT_EQ(back.MsgNotAllowedText, p.MsgNotAllowedText);
    EXPECT_EQ(back.MsgWarningText, "%d minutes");
    EXPECT_EQ(back.MsgReachedLimitText, p.MsgReachedLimitText);
    EXPECT_EQ(back.UseDebugLogging, p.UseDebugLogging);
}

TEST_F(PrefsTest, UnusableHiveIsAFailedOpen) {
    // The hive variable points at a file that is not a database, so both the open for reading and
    // the open for writing fail.
    const std::string bad = dir.File("bad.db");
    std::ofstream(bad) << "this is not a database, only some text that is long enough";
    ScopedEnv hive(env::kMachineHiveVar, bad);
    TZubPrefs p = Previous();
    EXPECT_FALSE(ReadPrefs(p));
    EXPECT_FALSE(WritePrefs(p));
    // A failed open leaves the record's fields as they were.
    EXPECT_EQ(p.RemoteRegistry, "oldhost");

    std::ofstream(dir.File("plainfile")) << "x";
    // Here the hive path lies under a plain file, so its folder can't be created and the write
    // fails.
    ScopedEnv noFolder(env::kMachineHiveVar, dir.File("plainfile/machine.db"));
    EXPECT_FALSE(WritePrefs(p));
}

// One row of the table: a minute count and the text MinutesToStr should give for it.
struct MinutesCase {
    int32_t minutes;
    const char* text;
};

class MinutesToStrTest : public ::testing::TestWithParam<MinutesCase> {};

TEST_P(MinutesToStrTest, Text) {
    EXPECT_EQ(MinutesToStr(GetParam().minutes), GetParam().text);
}

// The text is a sign character (a space or '-'), then hours padded to at least two digits, then
// two-digit minutes. For example, 75 gives " 01:15" and 6000 gives " 100:00". INT32_MAX is
// 35791394*60+7, and INT32_MIN has a magnitude of 35791394*60+8, so neither extreme overflows.
INSTANTIATE_TEST_SUITE_P(Table, MinutesToStrTest,
                         ::testing::Values(MinutesCase{0, " 00:00"}, MinutesCase{59, " 00:59"},
                                           MinutesCase{60, " 01:00"}, MinutesCase{75, " 01:15"},
                                           MinutesCase{-75, "-01:15"}, MinutesCase{-5, "-00:05"},
                                           MinutesCase{-60, "-01:00"}, MinutesCase{6000, " 100:00"},
                                           MinutesCase{INT32_MAX, " 35791394:07"},
                                           MinutesCase{INT32_MIN, "-35791394:08"}));

}  // namespace
}  // namespace zub::test
