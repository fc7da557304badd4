/*
 * Checks the account listing against a fake account source that the fixture installs. The tests
 * cover which names the prefix filter drops, and how the enumeration appends while the list
 * routine also filters entries already present. They also cover how the login UID range is read
 * from login.defs text and its fallbacks, and the host name and administrator checks. The last
 * test reads the real computer through SystemAccountSource.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "shared/AccountSource.h"
#include "shared/WindowsUsers.h"
#include "testsupport/TempDir.h"

namespace zub::test {
namespace {

using Names = std::vector<std::string>;

class AccountsTest : public ::testing::Test {
  protected:
    // Replaces the fake's whole account list, which the scoped source makes the routines under
    // test read.
    void Accounts(std::vector<Account> list) { fake.accounts = std::move(list); }

    FakeAccountSource fake;
    ScopedAccountSource scoped{fake};
};

TEST_F(AccountsTest, ExcludedPrefixesAreCaseSensitiveFromTheFirstCharacter) {
    Accounts({{"Administrator", 1000},
              {"Guest", 1001},
              {"Guests", 1002},
              {"guest", 1003},
              {"SUPPORT_388945a0", 1004},
              {"MyGuest", 1005},
              {"__vmware_user__", 1006},
              {"HelpAssistant", 1007},
              {"TSInternetUser", 1008},
              {"HomeGroupUser$", 1009},
              {"ACTUser", 1010},
              {"ASPNET", 1011},
              {"SQLDebugger", 1012},
              {"SophosSAU", 1013}});
    Names list;
    GetWindowsUserList(list, GetLocalComputerName());
    // Exclusion needs an exact, case-sensitive prefix at the start of the name: "Guest" and
    // "Guests" go, while "guest" and "MyGuest" stay; every other listed name is left out.
    EXPECT_EQ(list, (Names{"Administrator", "guest", "MyGuest"}));
}

TEST_F(AccountsTest, RoutinesAppendAndTheListFilterCoversEarlierNames) {
    Accounts({{"zoe", 1000}, {"Guest", 1001}, {"adam", 1002}});
    Names list = {"first", "GuestOld"};
    // EnumWindowsUsers appends after the existing entries and leaves them in place, even
    // "GuestOld", which the filter would drop.
    EnumWindowsUsers(list, "");
    EXPECT_EQ(list, (Names{"first", "GuestOld", "zoe", "Guest", "adam"}));

    list = {"first", "GuestOld"};
    // GetWindowsUserList's filter also covers entries already in the list, so "GuestOld" goes
    // along with the new "Guest".
    GetWindowsUserList(list, "");
    EXPECT_EQ(list, (Names{"first", "zoe", "adam"})) << "database order, not sorted";
}

struct UidCase {
    const char* name;
    std::string loginDefs;
    Names expected;
};

class UidRangeTest : public AccountsTest, public ::testing::WithParamInterface<UidCase> {};

// With no readable settings the range is 1000 through 60000 inclusive, so u999, u60001, root,
// daemon and nobody drop; the "Set" case narrows it to 500 through 2000.
TEST_P(UidRangeTest, OnlyLoginAccountsAreListed) {
    Accounts({{"root", 0},
              {"daemon", 1},
              {"u499", 499},
              {"u500", 500},
              {"u999", 999},
              {"u1000", 1000},
              {"u2000", 2000},
              {"u2001", 2001},
              {"u60000", 60000},
              {"u60001", 60001},
              {"nobody", 65534}});
    fake.loginDefs = GetParam().loginDefs;
    Names list;
    EnumWindowsUsers(list, "");
    EXPECT_EQ(list, GetParam().expected);
}

// Tabs and spaces may separate a key from its value. Commented-out lines and SYS_UID_MIN are not
// taken as UID_MIN. A value that is not wholly a number keeps the default, and a minimum above the
// maximum lists no one.
INSTANTIATE_TEST_SUITE_P(
    LoginDefs, UidRangeTest,
    ::testing::Values(UidCase{"NotReadable", "", {"u1000", "u2000", "u2001", "u60000"}},
                      UidCase{"Set",
                              "# comment\nMAIL_DIR /var/mail\nUID_MIN\t\t 500\nUID_MAX 2000\n",
                              {"u500", "u999", "u1000", "u2000"}},
                      UidCase{"CommentedOut",
                              "#UID_MIN 500\n# UID_MAX 2000\nSYS_UID_MIN 100\n",
                              {"u1000", "u2000", "u2001", "u60000"}},
                      UidCase{"NotANumber",
                              "UID_MIN many\nUID_MAX 2000x\n",
                              {"u1000", "u2000", "u2001", "u60000"}},
                      UidCase{"EmptyRange", "UID_MIN 3000\nUID_MAX 2000\n", {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(AccountsTest, ComputerNameAndAdministrator) {
    fake.hostName = "kitchen-pc";
    EXPECT_EQ(GetLocalComputerName(), "kitchen-pc");
    fake.hostNameFails = true;
    // A failing host name lookup gives the empty name rather than an error.
    EXPECT_EQ(GetLocalComputerName(), "");

    fake.euid = 0;
    EXPECT_TRUE(IsAdmin());
    fake.euid = 1000;
    EXPECT_FALSE(IsAdmin());
}

// Runs on the real computer: root must be listed, the host name must equal gethostname's, the uid
// must equal geteuid's, and LoginDefs gives the file's text, or "" when the file is missing.
TEST(SystemAccountSourceTest, ReadsThisComputer) {
    const SystemAccountSource system;
    bool sawRoot = false;
    for (const Account& account : system.Accounts())
        sawRoot |= account.uid == 0;
    EXPECT_TRUE(sawRoot);

    std::string host;
    ASSERT_TRUE(system.HostName(host));
    char expected[256] = {};
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    EXPECT_EQ(host, expected);
    EXPECT_EQ(system.EffectiveUid(), geteuid());

    TempDir dir;
    std::ofstream(dir.File("login.defs")) << "UID_MIN 1234\n";
    EXPECT_EQ(SystemAccountSource(dir.File("login.defs")).LoginDefs(), "UID_MIN 1234\n");
    EXPECT_EQ(SystemAccountSource(dir.File("missing")).LoginDefs(), "");
}

}  // namespace
}  // namespace zub::test
