// The tray agent on a real X server with a tray host, against the real ZUBsvc: the service on
// stores in a temp folder with a minute of a second, a private system bus with the logind double,
// and the agent's main form in this process, its icon in the host. The service goes away under a
// running agent and comes back, or starts only once the agent's start tries are used up: either
// way the agent connects to it and its notices reach the agent.

#include <unistd.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/pipe/PipePath.h"
#include "service/tests/E2eFixture.h"
#include "shared/AccountSource.h"
#include "testsupport/qt/XWindows.h"
#include "testsupport/qt/XvfbDisplay.h"
#include "testsupport/qt/XvfbTestMain.h"
#include "tray/AgentApplication.h"
#include "tray/Main.h"
#include "tray/tests/MainFormTesting.h"

namespace zub::service::test {
namespace {

using ::testing::ElementsAre;
using zub::test::QtPumpUntil;

zub::test::XvfbDisplay* display = nullptr;

class TrayServiceTest : public E2e {
  protected:
    TrayServiceTest() {
        accounts_.accounts = {{"kid", kKidUid}, {"mum", kKidUid + 1}};
        accounts_.euid = kKidUid;
    }
    void SetUp() override {
        if (!display->Missing().empty())
            GTEST_SKIP() << display->Missing();
        // Ten minutes are left after the second counted minute.
        StoreKid(12);
    }
    void TearDown() override { form_.reset(); }

    // Starts the agent's main form with start tries 100 ms apart.
    void StartAgent(int attempts) {
        TMainFormOptions options;
        options.ConnectAttempts = attempts;
        options.ConnectIntervalMs = 100;
        options.Sound = &sound_;
        options.Balloon = &balloon_;
        form_ = std::make_unique<TMainForm>(dialog_, options);
    }

    bool Connected() const { return form_->PipeClient().IsConnected(); }

    // The kid's session opens only once the agent is connected to the service that runs now: that
    // service counts no minute before, so no warning of it passes the agent by. Its first warning
    // then comes to the agent as a balloon, the sound and the reminder dialog.
    void KidLogsOnAndIsWarned() {
        ASSERT_TRUE(QtPumpUntil([&] { return Connected(); }));
        bus_.AddSession("c1", getuid(), "kid", true);
        bus_.EmitSessionNew("c1");
        ASSERT_TRUE(QtPumpUntil([&] { return !hand_.shown.empty(); }));
        const std::string ten = "You have 10 minutes left before your time limit ends for today.";
        EXPECT_THAT(balloon_.shown, ElementsAre("Kestrova: " + ten));
        EXPECT_THAT(hand_.shown, ElementsAre(ten));
        EXPECT_EQ(sound_.plays, 1);
        EXPECT_EQ(zub::test::EmbeddedTrayIcons(), 1);
    }

    FakeAccountSource accounts_;
    ScopedAccountSource scopedAccounts_{accounts_};
    // A minute of a second: a test sees its few minutes pass in seconds.
    zub::test::ScopedEnv minute_{kCheckIntervalVar, "1000"};
    zub::test::ScopedEnv session_{"XDG_SESSION_ID", "c1"};
    zub::test::LogindBus bus_;
    zub::test::SoundRecorder sound_;
    zub::test::BalloonRecorder balloon_;
    TZubMessageDialogForm dialog_;
    zub::test::DialogHand hand_{dialog_};
    std::unique_ptr<TMainForm> form_;
};

// How the service goes away before it comes back: stopped (systemctl restart, an upgrade), or
// killed (a crash that systemd restarts), which leaves its socket behind.
enum class Away { Stopped, Killed };

class TrayServiceRestartTest : public TrayServiceTest,
                               public ::testing::WithParamInterface<Away> {};

TEST_P(TrayServiceRestartTest, TheRestartedServicesFirstWarningReachesTheRunningAgent) {
    StartService();
    ASSERT_TRUE(
        QtPumpUntil([] { return std::filesystem::exists(pipe::PipeSocketPath(ServicePipeName)); }));
    StartAgent(ConnectAttemptCount);
    ASSERT_TRUE(QtPumpUntil([&] { return Connected(); }));
    // The first service has taken the agent on: its usage reports reach it.
    ASSERT_TRUE(QtPumpUntil([&] { return !form_->Notices().LastTimeUsage().Data.empty(); }));
    ASSERT_TRUE(QtPumpUntil([] { return zub::test::EmbeddedTrayIcons() == 1; }));

    if (GetParam() == Away::Stopped)
        ASSERT_EQ(Terminate(), 0);
    else
        Kill();
    ASSERT_TRUE(QtPumpUntil([&] { return !Connected(); }));
    EXPECT_TRUE(form_->Connecting());
    StartService();
    ASSERT_NO_FATAL_FAILURE(KidLogsOnAndIsWarned());
}

INSTANTIATE_TEST_SUITE_P(Away, TrayServiceRestartTest,
                         ::testing::Values(Away::Stopped, Away::Killed),
                         [](const ::testing::TestParamInfo<Away>& info) {
                             return info.param == Away::Stopped ? "Stopped" : "Killed";
                         });

TEST_F(TrayServiceTest, AServiceThatStartsAfterTheStartTriesReachesTheAgent) {
    StartAgent(2);
    std::vector<bool> ended;
    QObject::connect(form_.get(), &TMainForm::ConnectAttemptsEnded,
                     [&](bool connected) { ended.push_back(connected); });
    ASSERT_TRUE(QtPumpUntil([&] { return !ended.empty(); }));
    EXPECT_THAT(ended, ElementsAre(false));
    // While the agent waits, its icon is in the tray.
    ASSERT_TRUE(QtPumpUntil([] { return zub::test::EmbeddedTrayIcons() == 1; }));

    StartService();
    ASSERT_NO_FATAL_FAILURE(KidLogsOnAndIsWarned());
    EXPECT_THAT(ended, ElementsAre(false));
}

}  // namespace
}  // namespace zub::service::test

int main(int argc, char** argv) {
    return zub::test::RunTestsOnXvfb(
        argc, argv, zub::test::XvfbDisplay::Tray::Host, zub::service::test::display,
        [](QApplication& app, zub::test::XvfbDisplay& xvfb) {
            zub::SetUpAgentApplication(app);
            if (!zub::test::QtPumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
                xvfb.SetMissing("trayer did not offer a system tray on the X server");
        });
}
