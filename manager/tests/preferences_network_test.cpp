// The preferences dialog's test of the network computer, against the test program's own
// PostgreSQL server as the network computer "127.0.0.1", and against a refused loopback port;
// with recorded boxes, and with real boxes where the busy cursor's order matters.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <stdexcept>

#include "manager/MessageDlg.h"
#include "manager/Preferences.h"
#include "manager/PreferencesModel.h"
#include "platform/registry/PgConnection.h"
#include "platform/registry/Registry.h"
#include "testsupport/Deadlines.h"
#include "testsupport/PgServer.h"
#include "testsupport/TempDir.h"

namespace {

using zub::test::PgServerEnvironment;
namespace pg = zub::registry::pg;

::testing::Environment* const kPg = ::testing::AddGlobalTestEnvironment(new PgServerEnvironment);

const char kHost[] = "127.0.0.1";
const std::string kSuccess =
    "Successfully accessed the registry on the network computer.\r\n"
    "This implies that if the ZUB service is being configured to run under this account it can "
    "also access\r\n"
    "the registry on the network computer. Please consult the built-in Help for more "
    "information.";
const std::string kConnectFailed =
    "Could not establish a connection to the registry on the network computer.\r\n"
    "Network computer: 127.0.0.1\r\n"
    "Please consult the built-in Help for possible solutions.";
const std::string kWriteFailed =
    "Could not write to the registry on the network computer.\r\n"
    "Network computer: 127.0.0.1\r\n"
    "Please consult the built-in Help for possible solutions.";

// ZubTestValue on the network computer; -1 when it (or its key) is missing.
int32_t StoredTestValue() {
    zub::registry::Registry reg;
    int32_t value = -1;
    if (reg.RegistryConnect(kHost) && reg.OpenKeyReadOnly(zub::PreferencesKeyPath))
        reg.ReadInteger("ZubTestValue", value);
    return value;
}

class NetworkTest : public testing::Test {
  protected:
    // Each test starts from an empty store whose tables exist (the first connection makes them).
    void SetUp() override {
        pg::ForgetFailures();
        zub::registry::Registry reg;
        ASSERT_TRUE(reg.RegistryConnect(kHost));
        ASSERT_TRUE(PgServerEnvironment::Server().ClearStore());
    }
    void TearDown() override { pg::ForgetFailures(); }

    zub::test::TempDir dir;
    zub::test::ScopedStores stores{dir};
};

TEST_F(NetworkTest, AReachableComputerGetsThePreferencesKeyWithTheTestValue) {
    ASSERT_EQ(StoredTestValue(), -1);
    EXPECT_EQ(TestRemoteRegistry(kHost), TRemoteTestResult::Ok);
    EXPECT_EQ(StoredTestValue(), 1);
    // Again, and in the Windows form of the name: the value is simply left in place.
    EXPECT_EQ(TestRemoteRegistry("\\\\127.0.0.1"), TRemoteTestResult::Ok);
    EXPECT_EQ(StoredTestValue(), 1);
    EXPECT_EQ(RemoteTestMessage(TRemoteTestResult::Ok, kHost), kSuccess);
}

TEST_F(NetworkTest, AnEmptyNameTriesNothingAndBadNamesFailAsUnreachable) {
    const uint64_t attempts = pg::ConnectAttempts();
    EXPECT_EQ(TestRemoteRegistry(""), TRemoteTestResult::EmptyName);
    EXPECT_EQ(pg::ConnectAttempts(), attempts);
    for (const char* name : {"host dbname=x", "a'b", "\\\\", "host=evil"})
        EXPECT_EQ(TestRemoteRegistry(name), TRemoteTestResult::ConnectFailed) << name;
    EXPECT_EQ(pg::ConnectAttempts(), attempts);
    EXPECT_EQ(RemoteTestMessage(TRemoteTestResult::EmptyName, ""),
              "Please specify the name of the network computer.");
}

TEST_F(NetworkTest, ARefusedPortFailsToConnectAndTheTextNamesTheHostOnly) {
    zub::test::ClosedPort closed;
    zub::test::ScopedEnv port("PGPORT", closed.Port());
    zub::test::ScopedEnv password("PGPASSWORD", "s3cret-pw");
    EXPECT_EQ(TestRemoteRegistry(kHost), TRemoteTestResult::ConnectFailed);
    const std::string text = RemoteTestMessage(TRemoteTestResult::ConnectFailed, kHost);
    EXPECT_EQ(text, kConnectFailed);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

// Roles that may read the store but not write all of it: one cannot make the key, the other
// can make keys but not store values. Neither is reported as success.
TEST_F(NetworkTest, AStoreThatCannotBeWrittenIsReportedAsSuch) {
    auto& server = PgServerEnvironment::Server();
    ASSERT_TRUE(
        server.Psql("DROP ROLE IF EXISTS zub_reader; CREATE ROLE zub_reader LOGIN; "
                    "GRANT SELECT ON keys, key_values TO zub_reader; "
                    "DROP ROLE IF EXISTS zub_keys_only; CREATE ROLE zub_keys_only LOGIN; "
                    "GRANT SELECT ON keys, key_values TO zub_keys_only; "
                    "GRANT INSERT, UPDATE ON keys TO zub_keys_only; "
                    "GRANT USAGE ON SEQUENCE keys_id_seq TO zub_keys_only"));
    for (const char* role : {"zub_reader", "zub_keys_only"}) {
        zub::test::ScopedEnv user("PGUSER", role);
        EXPECT_EQ(TestRemoteRegistry(kHost), TRemoteTestResult::WriteFailed) << role;
    }
    EXPECT_EQ(StoredTestValue(), -1);
    EXPECT_EQ(RemoteTestMessage(TRemoteTestResult::WriteFailed, kHost), kWriteFailed);
}

class TNoHelpHost : public TPreferencesHost {
  public:
    zub::TZubPrefs& Prefs() override { return prefs; }
    void SetPreferencesHaveBeenChanged(bool Value) override { changed = Value; }
    void ShowHelp() override {}

    zub::TZubPrefs prefs;
    bool changed = false;
};

class NetworkTestDialog : public NetworkTest {
  protected:
    void SetUp() override {
        NetworkTest::SetUp();
        host.prefs.UseRemoteRegistry = true;
        host.prefs.RemoteRegistry = "stored-name";
        form.open();
        ASSERT_TRUE(form.isVisible());
    }
    void TearDown() override {
        form.reject();
        NetworkTest::TearDown();
    }
    void Test(const QString& Name) {
        form.findChild<QLineEdit*>("EditRemoteRegistry")->setText(Name);
        form.findChild<QPushButton*>("ButtonApply")->setEnabled(false);
        form.findChild<QPushButton*>("ButtonTest")->click();
    }
    bool ApplyEnabled() { return form.findChild<QPushButton*>("ButtonApply")->isEnabled(); }

    TNoHelpHost host;
    TPreferencesForm form{host};
};

TEST_F(NetworkTestDialog, TheTestUsesTheTypedNameAndChangesNoControl) {
    TMessageDlgRecorder recorder;
    Test("");
    ASSERT_EQ(recorder.Boxes().size(), 1u);
    EXPECT_EQ(recorder.Boxes()[0].Text, "Please specify the name of the network computer.");
    EXPECT_EQ(recorder.Boxes()[0].Type, TMsgDlgType::mtWarning);

    Test(kHost);
    ASSERT_EQ(recorder.Boxes().size(), 2u);
    EXPECT_EQ(recorder.Boxes()[1].Text, kSuccess);
    EXPECT_EQ(recorder.Boxes()[1].Type, TMsgDlgType::mtInformation);
    EXPECT_EQ(recorder.Boxes()[1].Buttons, TMsgDlgButtons::mbOK);
    EXPECT_EQ(StoredTestValue(), 1);
    EXPECT_FALSE(ApplyEnabled());
    EXPECT_EQ(form.findChild<QLineEdit*>("EditRemoteRegistry")->text(), kHost);
    EXPECT_EQ(host.prefs.RemoteRegistry, "stored-name");
    EXPECT_FALSE(host.changed);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Runs steps from the event loop while a modal loop runs: each step is tried on every tick until
// it reports done. Past the deadline every modal window is closed, so a test never hangs.
class TModalScript {
  public:
    explicit TModalScript(std::vector<std::function<bool()>> Steps) : steps_(std::move(Steps)) {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start(10);
    }
    bool Done() const { return next_ == steps_.size(); }
    bool TimedOut() const { return timedOut_; }

  private:
    void Tick() {
        if (Done())
            return timer_.stop();
        if (clock_.elapsed() > zub::test::kWaitDeadline.count()) {
            timedOut_ = true;
            while (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
            return timer_.stop();
        }
        if (steps_[next_]())
            ++next_;
    }

    std::vector<std::function<bool()>> steps_;
    size_t next_ = 0;
    QTimer timer_;
    QElapsedTimer clock_;
    bool timedOut_ = false;
};

// A step that answers the visible message box with Button, noting its text and whether the busy
// cursor showed meanwhile.
std::function<bool()> AnswerBox(QMessageBox::StandardButton Button, std::string& Text, bool& Busy) {
    return [Button, &Text, &Busy] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible()) {
                Text = box->text().toStdString();
                Busy = QApplication::overrideCursor() != nullptr;
                box->button(Button)->click();
                return true;
            }
        }
        return false;
    };
}

// The dialog stays hidden, so that the boxes' modal loops paint only the small boxes: Qt splits
// the conversion of a larger window's image over its thread pool, whose futex locks
// ThreadSanitizer cannot see.
TEST_F(NetworkTestDialog, AFailureShowsUnderTheBusyCursorAndSuccessAfterIt) {
    form.reject();
    std::string text;
    bool busy = false;
    {
        zub::test::ClosedPort closed;
        zub::test::ScopedEnv port("PGPORT", closed.Port());
        TModalScript script({AnswerBox(QMessageBox::Ok, text, busy)});
        Test(kHost);
        ASSERT_FALSE(script.TimedOut());
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(text, kConnectFailed);
        EXPECT_TRUE(busy);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    pg::ForgetFailures();
    TModalScript script({AnswerBox(QMessageBox::Ok, text, busy)});
    Test(kHost);
    ASSERT_FALSE(script.TimedOut());
    EXPECT_EQ(text, kSuccess);
    EXPECT_FALSE(busy);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // An empty name: the warning alone, without the busy cursor.
    TModalScript empty({AnswerBox(QMessageBox::Ok, text, busy)});
    Test("");
    ASSERT_FALSE(empty.TimedOut());
    EXPECT_EQ(text, "Please specify the name of the network computer.");
    EXPECT_FALSE(busy);
}

// The real modal loops: the question of a stored DoNotForceLogoff comes up as the dialog opens
// (a box inside the dialog's showing), and the dialog then closes with OK.
TEST(PreferencesModal, TheOpeningQuestionIsARealBoxAndNoThenOkStoresItOff) {
    TNoHelpHost host;
    host.prefs.DoNotForceLogoff = true;
    TPreferencesForm form(host);
    std::string text;
    bool busy = false;
    TModalScript script({AnswerBox(QMessageBox::No, text, busy), [&form] {
                             if (!form.isVisible() || QApplication::activeModalWidget() != &form)
                                 return false;
                             form.findChild<QPushButton*>("ButtonOK")->click();
                             return true;
                         }});
    const int result = form.exec();
    ASSERT_FALSE(script.TimedOut());
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(text, kPreferencesNoLogoffQuestion);
    EXPECT_FALSE(form.findChild<QCheckBox*>("CheckBoxDoNotForceLogoff")->isChecked());
    EXPECT_FALSE(host.prefs.DoNotForceLogoff);
    EXPECT_TRUE(host.changed);
}

}  // namespace
