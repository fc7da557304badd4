// The preferences and bonus actions with the user administration on a network computer: the test
// program's own PostgreSQL server as the computer "127.0.0.1", and a refused loopback port as one
// that cannot be reached.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "manager/UserListModel.h"
#include "manager/tests/MainFixture.h"
#include "platform/registry/PgConnection.h"
#include "testsupport/PgServer.h"

namespace zub::test {
namespace {

::testing::Environment* const kPg = ::testing::AddGlobalTestEnvironment(new PgServerEnvironment);
namespace pg = registry::pg;
// The test's own PostgreSQL server, reached as a network computer.
const char kHost[] = "127.0.0.1";

class RemoteActions : public MainFixture {
  protected:
    // Failures remembered from an earlier test are forgotten, and the server store is emptied.
    // Each test then starts with anna and ben stored locally at 60 minutes.
    void SetUp() override {
        pg::ForgetFailures();
        ASSERT_TRUE(PgServerEnvironment::Server().ClearStore());
        for (const char* name : {"anna", "ben"}) {
            AddAccount(name);
            StoreUser(name, 60);
        }
    }
    // Forgets failures again so that the closed-port test does not affect the tests after it.
    void TearDown() override { pg::ForgetFailures(); }

    // Stores a user's limit for every day on the network computer.
    static void StoreRemote(const std::string& Name, int32_t Limit) {
        // Writes through a connection to kHost, not locally: control on, the whole day allowed,
        // the given limit every day, and no bonus.
        registry::Registry reg;
        ASSERT_TRUE(reg.RegistryConnect(kHost));
        ASSERT_TRUE(reg.OpenKey(std::string(UsersKeyPath) + Name, true));
        ASSERT_TRUE(reg.WriteInteger("ZubControl", 1));
        for (const char* day : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) {
            ASSERT_TRUE(reg.WriteInteger(std::string("AllowBegin") + day, 0));
            ASSERT_TRUE(reg.WriteInteger(std::string("AllowEnd") + day, 24));
            ASSERT_TRUE(reg.WriteInteger(std::string("TimeLimit") + day, Limit));
        }
        ASSERT_TRUE(reg.WriteInteger("BonusTime", 0));
        ASSERT_TRUE(reg.WriteInteger("BonusDayOfYear", 0));
        ASSERT_TRUE(reg.CloseKey());
    }
    // A script step for the preferences dialog that turns the remote registry on for Name and
    // confirms.
    static std::function<void(QDialog&)> RemoteOn(const char* Name) {
        return [Name](QDialog& Dialog) {
            Child<QCheckBox>(Dialog, "CheckBoxUseRemoteRegistry")->setChecked(true);
            Child<QLineEdit>(Dialog, "EditRemoteRegistry")->setText(Name);
            Child<QAbstractButton>(Dialog, "ButtonOK")->click();
        };
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes.Boxes())
            texts.push_back(box.Text);
        return texts;
    }
};

// The first switch reads the remote users, copies them over the local ones and saves the
// preferences. anna's 300 minutes show as " 05:00".
TEST_F(RemoteActions, SwitchingRemoteOnReadsTheNetworkComputerAndCopiesItHere) {
    StoreRemote("anna", 300);
    StoreRemote("ben", 90);
    TMainForm& form = Started();
    script.push_back(RemoteOn(kHost));
    form.AMToolsPreferencesExecute();
    // The note of the dialog, then the action's own box.
    ASSERT_FALSE(boxes.Boxes().empty());
    EXPECT_EQ(boxes.Boxes().back().Text,
              "Successfully read user administration from the remote registry.\nNote that the "
              "local user administration will be overwritten by the remote one.");
    EXPECT_EQ(Stored("anna", "TimeLimitWed"), 300);
    EXPECT_EQ(Stored("ben", "TimeLimitMon"), 90);
    EXPECT_EQ(Cell(0, 1), " 05:00");
    EXPECT_TRUE(Child<QLabel>(form, "ImageRemoteRegistry")->isVisibleTo(&form));
    TZubPrefs stored;
    ASSERT_TRUE(ReadPrefs(stored));
    EXPECT_TRUE(stored.UseRemoteRegistry);
    EXPECT_EQ(stored.RemoteRegistry, kHost);

    // The same computer again: nothing is read or copied.
    boxes.Clear();
    // Only the server copy changes. Since the computer is the same, the local 300 stays, while the
    // list, which reads the server, shows 30.
    StoreRemote("anna", 30);
    script.push_back(Click("ButtonOK"));
    form.AMToolsPreferencesExecute();
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(Stored("anna", "TimeLimitWed"), 300);
    EXPECT_EQ(Cell(0, 1), " 00:30");  // the list reads the network computer
}

TEST_F(RemoteActions, AnUnreachableNetworkComputerShowsTheLocalDataAndFailsTheBonus) {
    ClosedPort closed;
    // PGPORT points at a port with nothing listening for the rest of this test.
    ScopedEnv port("PGPORT", closed.Port());
    TMainForm& form = Started();
    script.push_back(RemoteOn(kHost));
    form.AMToolsPreferencesExecute();
    EXPECT_EQ(boxes.Boxes().back().Text, ReadFailedText(true));
    for (const std::string& text : Texts())
        EXPECT_EQ(text.find("Successfully read user administration"), std::string::npos);
    // After the failed read the list shows the local 60 minutes as " 01:00".
    EXPECT_EQ(Cell(0, 1), " 01:00");

    boxes.Clear();
    Select(0);
    script.push_back([](QDialog& Dialog) {
        Child<QRadioButton>(Dialog, "rb30m")->click();
        Child<QAbstractButton>(Dialog, "ButtonOK")->click();
    });
    // The 30-minute bonus fails on the server with a warning and then a read-failed box. The local
    // registry still gets the bonus.
    form.AMEditIncreaseTodaysLimitExecute();
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].Text, "Could not save user administration to the remote registry.");
    EXPECT_EQ(boxes.Boxes()[0].Type, TMsgDlgType::mtWarning);
    EXPECT_EQ(boxes.Boxes()[1].Text, ReadFailedText(true));
    // Every remote save writes this computer's registry first.
    EXPECT_EQ(Stored("anna", "BonusTime"), 30);
}

}  // namespace
}  // namespace zub::test
