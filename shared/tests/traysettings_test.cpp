// The shared routines of the tray agent: its reminder switch in the per-user hive, the user it
// runs as, the left-out accounts and the logoff request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/registry/Registry.h"
#include "platform/sessions/OwnSession.h"
#include "shared/WindowsUsers.h"
#include "shared/ZubShared.h"
#include "shared/tests/SharedFixture.h"

namespace zub::test {
namespace {

using registry::Registry;
using registry::RootKey;
using registry::ValueType;

// Reaches the reminder switch directly in the per-user hive's preferences key, the place the
// functions under test read and write.
class ReminderSwitchTest : public SharedFixture {
  protected:
    // Opens the preferences key in the per-user hive, creating it if needed, and lets the caller
    // write into it. Closing the key afterwards ensures the values are stored before the code
    // under test reads them.
    static void PutUser(const std::function<void(Registry&)>& write) {
        Registry reg;
        reg.SetRootKey(RootKey::CurrentUser);
        ASSERT_TRUE(reg.OpenKey(PreferencesKeyPath, true));
        write(reg);
        ASSERT_TRUE(reg.CloseKey());
    }
    // Reports the stored type of the switch's value, or None when the key does not exist.
    static ValueType StoredType(int32_t& value) {
        Registry reg(registry::Access::ReadOnly);
        reg.SetRootKey(RootKey::CurrentUser);
        if (!reg.OpenKeyReadOnly(PreferencesKeyPath))
            return ValueType::None;
        reg.ReadInteger(ShowReminderDialogsValueName, value);
        return reg.GetDataType(ShowReminderDialogsValueName);
    }
};

TEST_F(ReminderSwitchTest, WithoutKeyTheSwitchIsOnAndTheReadFails) {
    bool value = false;
    // With no key the read reports failure, yet it still sets the switch on.
    EXPECT_FALSE(ReadShowReminderDialogs(value));
    EXPECT_TRUE(value);
}

TEST_F(ReminderSwitchTest, StoredValuesReadAsTheSwitch) {
    struct Case {
        const char* what;
        std::function<void(Registry&)> store;
        bool expected;
    };
    // Only a DWORD 0 turns the switch off. A missing value reads as on with a successful read, and
    // so does any other integer, text or binary value.
    const Case cases[] = {
        {"no value", [](Registry&) {}, true},
        {"0", [](Registry& r) { r.WriteInteger(ShowReminderDialogsValueName, 0); }, false},
        {"1", [](Registry& r) { r.WriteInteger(ShowReminderDialogsValueName, 1); }, true},
        {"any non-zero", [](Registry& r) { r.WriteInteger(ShowReminderDialogsValueName, -7); },
         true},
        {"a text \"0\"", [](Registry& r) { r.WriteString(ShowReminderDialogsValueName, "0"); },
         true},
        {"binary", [](Registry& r) { r.WriteBinary(ShowReminderDialogsValueName, "\0"); }, true},
    };
    for (const Case& c : cases) {
        // The value is deleted first so that one case's value does not carry into the next.
        PutUser([](Registry& r) { r.DeleteValue(ShowReminderDialogsValueName); });
        PutUser(c.store);
        // Starting from the opposite answer proves that the read set the value.
        bool value = !c.expected;
        EXPECT_TRUE(ReadShowReminderDialogs(value)) << c.what;
        EXPECT_EQ(value, c.expected) << c.what;
    }
}

TEST_F(ReminderSwitchTest, TheMachineHiveIsNeverConsulted) {
    // PutDword writes the machine hive. A 0 there leaves the switch on and the read failing, since
    // only the per-user hive is read.
    PutDword(PreferencesKeyPath, ShowReminderDialogsValueName, 0);
    bool value = false;
    EXPECT_FALSE(ReadShowReminderDialogs(value));
    EXPECT_TRUE(value);
}

TEST_F(ReminderSwitchTest, WritesCreateTheKeyAndStoreZeroOrOne) {
    EXPECT_TRUE(WriteShowReminderDialogs(false));
    int32_t stored = -1;
    // A write creates the missing key and stores the switch as a DWORD 0 or 1.
    EXPECT_EQ(StoredType(stored), ValueType::DWord);
    EXPECT_EQ(stored, 0);
    bool value = true;
    EXPECT_TRUE(ReadShowReminderDialogs(value));
    EXPECT_FALSE(value);

    EXPECT_TRUE(WriteShowReminderDialogs(true));
    EXPECT_EQ(StoredType(stored), ValueType::DWord);
    EXPECT_EQ(stored, 1);
    EXPECT_FALSE(KeyExists(PreferencesKeyPath)) << "the machine hive got the switch";
}

TEST_F(ReminderSwitchTest, NothingElseUnderTheKeyChanges) {
    PutUser([](Registry& r) { r.WriteString("Other", "kept"); });
    EXPECT_TRUE(WriteShowReminderDialogs(false));
    Registry reg(registry::Access::ReadOnly);
    reg.SetRootKey(RootKey::CurrentUser);
    ASSERT_TRUE(reg.OpenKeyReadOnly(PreferencesKeyPath));
    std::vector<std::string> names;
    ASSERT_TRUE(reg.GetValueNames(names));
    // The write adds its value next to Other and changes nothing else.
    EXPECT_THAT(names, ::testing::ElementsAre("Other", ShowReminderDialogsValueName));
    std::string other;
    EXPECT_TRUE(reg.ReadString("Other", other));
    EXPECT_EQ(other, "kept");
}

TEST_F(ReminderSwitchTest, AHiveThatCannotBeMadeFailsTheWrite) {
    // A file stands where the hive's folder would have to be.
    { std::ofstream(dir.File("blocked")) << "x"; }
    // Points the per-user hive below a plain file so that it cannot be made; the write fails and
    // the read falls back to on.
    ScopedEnv hive(env::kUserHiveVar, dir.File("blocked/user.db"));
    EXPECT_FALSE(WriteShowReminderDialogs(false));
    bool value = false;
    EXPECT_FALSE(ReadShowReminderDialogs(value));
    EXPECT_TRUE(value);
}

TEST_F(SharedFixture, CurrentUserNameIsTheFirstAccountOfTheEffectiveUid) {
    // Kid and alias share uid 1500; the name is the first account listed with the effective uid.
    accounts.accounts = {{"root", 0}, {"kid", 1500}, {"alias", 1500}};
    accounts.euid = 1500;
    EXPECT_EQ(GetCurrentUserName(), "kid");
    // A uid without an entry anywhere has no name.
    accounts.euid = 4000000000u;
    EXPECT_EQ(GetCurrentUserName(), "Unknown");
}

TEST_F(SharedFixture, AnAccountBehindAnEarlierOneOfTheSameLetters) {
    // Kid comes first, so kid and KID, which differ from it only in case, are left out while Kid
    // keeps its record.
    accounts.accounts = {{"Kid", 1500}, {"kid", 1501},   {"KID", 1502},
                         {"mum", 1503}, {"Guest", 1504}, {"guest", 1505}};
    EXPECT_FALSE(IsLeftOutForCaseClash("Kid"));
    EXPECT_TRUE(IsLeftOutForCaseClash("kid"));
    EXPECT_TRUE(IsLeftOutForCaseClash("KID"));
    EXPECT_FALSE(IsLeftOutForCaseClash("mum"));
    // An excluded account is no earlier account: the one after it keeps its record.
    EXPECT_FALSE(IsLeftOutForCaseClash("guest"));
    EXPECT_FALSE(IsLeftOutForCaseClash("nobody-listed"));
}

TEST(ExitWindowsTest, OnlyTheLogoffFlagAsksForTheOwnSessionsEnd) {
    // Records each Terminate call and returns a set answer; ScopedOwnSession installs it as the
    // own session for this test.
    struct Recorder : sessions::OwnSession {
        bool Terminate() override {
            ++calls;
            return answer;
        }
        int calls = 0;
        bool answer = true;
    } own;
    sessions::ScopedOwnSession scoped(own);
    // Shutdown, reboot and any other flag are refused without touching the session.
    EXPECT_FALSE(ExitWindowsWithPrivilege(EWX_SHUTDOWN));
    EXPECT_FALSE(ExitWindowsWithPrivilege(EWX_REBOOT));
    EXPECT_FALSE(ExitWindowsWithPrivilege(4));
    EXPECT_EQ(own.calls, 0);
    // A logoff request returns whatever Terminate answers, and the two requests make two calls.
    EXPECT_TRUE(ExitWindowsWithPrivilege(EWX_LOGOFF));
    own.answer = false;
    EXPECT_FALSE(ExitWindowsWithPrivilege(EWX_LOGOFF));
    EXPECT_EQ(own.calls, 2);
}

}  // namespace
}  // namespace zub::test
