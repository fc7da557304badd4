/*
 * Exercises the user collection over the fixture's temporary registry and a fake clock standing on
 * a Monday. The tests cover full loads and reloads against the account list, and the exclusion of
 * names that clash in letter case. They also cover which state survives a reload, failures that
 * leave the other records loaded, and remote calls to a computer that cannot be reached. Registry
 * values are written directly with the fixture's helpers and read back to check what a save
 * stored.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"
#include "shared/tests/FakeProgressBar.h"
#include "shared/tests/SharedFixture.h"

namespace zub::test {
namespace {

using Names = std::vector<std::string>;

class CollectionTest : public SharedFixture {
  protected:
    // Usernames in collection order, so one assertion compares the records with the expected
    // account list.
    Names NamesOf(const TZubUsers& collection) {
        Names names;
        for (int32_t i = 0; i < collection.Count(); ++i) {
            names.push_back(collection.GetItem(i).Username);
        }
        return names;
    }

    TZubUsers users;
};

// With every account excluded, the full load leaves FNames empty, so the next reload is again a
// full load and finds the newly added carol.
TEST_F(CollectionTest, OnlyExcludedAccountsGiveAnEmptyCollectionThatEnumeratesAgain) {
    accounts.accounts = {{"Guest", 1001}, {"HelpAssistant", 1002}};
    EXPECT_TRUE(users.ReloadFromRegistry(false, ""));
    EXPECT_EQ(users.Count(), 0);
    EXPECT_TRUE(users.Names().empty());

    accounts.accounts.push_back({"carol", 1003});
    PutDword(UserKey("carol"), "ZubControl", 1);
    EXPECT_TRUE(users.ReloadFromRegistry(false, ""));
    EXPECT_EQ(NamesOf(users), (Names{"carol"}));
}

// root drops by its uid and Guest by its name. adam has no user key, so the load fails yet still
// gives him a default-schedule record whose Monday begin is 7. zoe gets her stored 10 because the
// clock stands on a Monday.
TEST_F(CollectionTest, FullLoadFollowsTheAccountListAndFailsForAMissingKey) {
    accounts.accounts = {{"zoe", 1000}, {"root", 0}, {"Guest", 1001}, {"adam", 1002}};
    PutDword(UserKey("zoe"), "ZubControl", 1);
    PutDword(UserKey("zoe"), "AllowBeginMon", 10);
    EXPECT_FALSE(users.LoadFromRegistry(false, ""));
    EXPECT_EQ(users.Names(), (Names{"zoe", "adam"}));
    EXPECT_EQ(NamesOf(users), (Names{"zoe", "adam"}));
    EXPECT_TRUE(users.GetItem(0).ZubControl);
    EXPECT_EQ(users.GetItem(0).TodaysAllowBegin, 10);
    EXPECT_FALSE(users.GetItem(1).ZubControl);
    EXPECT_EQ(users.GetItem(1).TodaysAllowBegin, 7);
    EXPECT_EQ(users.GetItem(1).Collection(), &users);
    EXPECT_EQ(users.GetItem(1).Index(), 1);

    // The first save of the settings creates the missing key; then every load succeeds.
    EXPECT_TRUE(users.SaveToRegistry(false, ""));
    // The default schedule's Sunday limit of 120 is what the save wrote for adam.
    EXPECT_EQ(GetDword(UserKey("adam"), "TimeLimitSun"), 120);
    EXPECT_TRUE(users.ReloadFromRegistry(false, ""));
}

// The store's key names ignore letter case, account names do not: "Alice" would share alice's
// key, her limits and her count. The later account is left out, and the caller is told.
TEST_F(CollectionTest, AnAccountWhoseNameDiffersOnlyInLetterCaseIsLeftOut) {
    // Clashes are reported against the first account with the name, so ALICE pairs with alice
    // rather than Alice. The last two names differ only in bytes above ASCII and both keep
    // records.
    accounts.accounts = {{"alice", 1000},       {"Alice", 1001}, {"bob", 1002},
                         {"ALICE", 1003},       {"BOB", 1004},   {"\xc3\xa9mile", 1005},
                         {"\xc3\x89mile", 1006}};
    std::vector<std::pair<std::string, std::string>> told;
    users.OnCaseClash = [&](const std::string& kept, const std::string& leftOut) {
        told.emplace_back(kept, leftOut);
    };
    PutDword(UserKey("alice"), "ZubControl", 1);
    PutDword(UserKey("alice"), "AllowBeginMon", 9);
    // bob has no user key, so the result is not checked; only the records and the reports matter
    // here.
    users.LoadFromRegistry(false, "");
    // Letters beyond ASCII are compared as they are, by the store as well.
    const Names kept = {"alice", "bob", "\xc3\xa9mile", "\xc3\x89mile"};
    EXPECT_EQ(NamesOf(users), kept);
    EXPECT_EQ(users.Names(), kept);
    EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{
                        {"alice", "Alice"}, {"alice", "ALICE"}, {"bob", "BOB"}}));
    EXPECT_EQ(users.FindUser("Alice"), nullptr);
    EXPECT_EQ(users.FindUser("alice")->AllowBeginMon, 9);
    // A reload keeps the records and tells nothing again.
    told.clear();
    users.ReloadFromRegistry(false, "");
    EXPECT_EQ(NamesOf(users), kept);
    EXPECT_TRUE(told.empty());
}

// A reload updates records in place: the same object keeps its flags, its count and its bar while
// ZubControl takes the new stored value. newkid is not added because the account list is not read
// again.
TEST_F(CollectionTest, ReloadKeepsRecordsAndDoesNotEnumerateAgain) {
    int freed = 0;
    accounts.accounts = {{"alice", 1000}};
    PutDword(UserKey("alice"), "ZubControl", 0);
    ASSERT_TRUE(users.LoadFromRegistry(false, ""));
    TZubUser& alice = users.GetItem(0);
    alice.LoggedOn = alice.Connected = alice.AppLogoff = true;
    // The clock stands on a Monday, so today's count lands in LocalTimeUsageMon.
    alice.TodaysLocalTimeUsage(Today()) += 12;
    alice.ProgressBar = MakeProgressBar(&freed);

    accounts.accounts.push_back({"newkid", 1001});
    PutDword(UserKey("newkid"), "ZubControl", 1);
    PutDword(UserKey("alice"), "ZubControl", 1);
    EXPECT_TRUE(users.ReloadFromRegistry(false, ""));
    ASSERT_EQ(users.Count(), 1);
    EXPECT_EQ(&users.GetItem(0), &alice);
    EXPECT_TRUE(alice.ZubControl);
    EXPECT_TRUE(alice.LoggedOn && alice.Connected && alice.AppLogoff);
    EXPECT_EQ(alice.LocalTimeUsageMon, 12);
    EXPECT_EQ(freed, 0);

    // Only a full load rebuilds: it frees alice's old record with its bar and lists newkid.
    EXPECT_TRUE(users.LoadFromRegistry(false, ""));
    EXPECT_EQ(freed, 1) << "a full load frees the old records with their bars";
    EXPECT_EQ(NamesOf(users), (Names{"alice", "newkid"}));
    EXPECT_FALSE(users.GetItem(0).LoggedOn);
}

// Add allows duplicate names and FindUser returns the first exact match. A new record has the
// default schedule, whose Friday end is 20.
TEST_F(CollectionTest, ItemsAddFindUserAndIndexErrors) {
    TZubUser& first = users.Add();
    first.Username = "Alice";
    users.Add().Username = "bob";
    users.Add().Username = "Alice";
    EXPECT_EQ(users.Count(), 3);
    EXPECT_EQ(users.FindUser("Alice"), &first);
    EXPECT_EQ(users.FindUser("alice"), nullptr);
    EXPECT_EQ(users.FindUser("bob"), &users.GetItem(1));
    EXPECT_EQ(users.FindUser(""), nullptr);
    EXPECT_EQ(users.GetItem(2).AllowEndFri, 20);
    EXPECT_THROW(users.GetItem(3), std::out_of_range);
    EXPECT_THROW(users.GetItem(-1), std::out_of_range);
}

// After alice's key is deleted her reload fails, but her record keeps its earlier settings and bob
// still takes his new begin of 11.
TEST_F(CollectionTest, ReloadFailsWhenAnyRecordFailsAndLoadsTheOthers) {
    accounts.accounts = {{"alice", 1000}, {"bob", 1001}};
    PutDword(UserKey("alice"), "ZubControl", 1);
    PutDword(UserKey("bob"), "ZubControl", 1);
    ASSERT_TRUE(users.LoadFromRegistry(false, ""));
    {
        registry::Registry reg;
        ASSERT_TRUE(reg.DeleteKey(UserKey("alice")));
    }
    PutDword(UserKey("bob"), "AllowBeginMon", 11);
    EXPECT_FALSE(users.ReloadFromRegistry(false, ""));
    EXPECT_TRUE(users.GetItem(0).ZubControl) << "a failed record keeps its settings";
    EXPECT_EQ(users.GetItem(1).AllowBeginMon, 11);
}

// Every remote call fails, yet the load falls back to this computer's registry and the save still
// writes locally. bob's changed 5 and alice's default Tuesday limit of 60 are stored, and no
// Computers key appears because only settings are saved.
TEST_F(CollectionTest, UnreachableRemoteFailsEveryCallAndWorksLocally) {
    accounts.accounts = {{"alice", 1000}, {"bob", 1001}};
    PutDword(UserKey("alice"), "ZubControl", 1);
    PutDword(UserKey("bob"), "ZubControl", 1);
    EXPECT_FALSE(users.ReloadFromRegistry(true, "\\\\unreachable.invalid"));
    ASSERT_EQ(users.Count(), 2);
    EXPECT_TRUE(users.GetItem(0).ZubControl);
    EXPECT_TRUE(users.GetItem(1).ZubControl);

    users.GetItem(1).TimeLimitTue = 5;
    EXPECT_FALSE(users.SaveToRegistry(true, "\\\\unreachable.invalid"));
    EXPECT_EQ(GetDword(UserKey("bob"), "TimeLimitTue"), 5);
    EXPECT_EQ(GetDword(UserKey("alice"), "TimeLimitTue"), 60);
    EXPECT_FALSE(KeyExists(UserKey("alice") + "\\Computers")) << "settings only";
}

}  // namespace
}  // namespace zub::test
