// The manager and the real ZUBsvc on one hive: a bonus given in the main window reaches the
// service at once, which then counts the kid's minutes past the old limit and logs the kid off
// only at the new allowance.

#include <QDialog>
#include <QRadioButton>
#include <QTreeWidget>
#include <algorithm>
#include <string>

#include "manager/Main.h"
#include "manager/MessageDlg.h"
#include "manager/tests/MainFixture.h"
#include "platform/core/Clock.h"
#include "service/tests/E2eFixture.h"
#include "shared/AccountSource.h"

namespace zub::service::test {
namespace {

constexpr int kLimit = 6;
constexpr int kBonus = 15;

class ManagerE2e : public E2e {
  protected:
    ManagerE2e() {
        clock.SetLocal(2030, 1, 9, 12, 0);  // the service's start: the same day of the year
        accounts.accounts = {{"kid", kKidUid}, {"mum", kKidUid + 1}};
        accounts.euid = 0;
    }

    // The kid's minutes as the service last announced them, -1 before the first.
    static int Usage(const std::string& Text) {
        const std::string prefix = "42, kid, ";
        return Text.rfind(prefix, 0) == 0 ? std::stoi(Text.substr(prefix.size())) : -1;
    }

    zub::test::ScopedEnv service_{"ZUB_HELPER_DIR", ZUB_SERVICE_DIR};
    zub::test::ScopedEnv slower_{kCheckIntervalVar, "400"};
    FakeClock clock;
    ScopedClock scopedClock{clock};
    FakeAccountSource accounts;
    ScopedAccountSource scopedAccounts{accounts};
    TMessageDlgRecorder boxes;
};

TEST_F(ManagerE2e, ABonusGivenInTheManagerMovesTheServicesLogoff) {
    StoreKid(kLimit);
    TZubUser mum;
    mum.Username = "mum";
    ASSERT_TRUE(mum.SaveToRegistry(false, "", true, false, false));
    zub::test::LogindBus bus;

    // The window is up and loaded before the service starts: the service's first tries fail,
    // and the bonus's message connects on its own.
    TMainForm form;
    form.IsAdminCheck = [] { return true; };
    form.ShowModal = [](QDialog& Dialog) {
        return zub::test::Answer(Dialog, [](QDialog& D) {
            zub::test::Child<QRadioButton>(D, "rb15m")->click();
            zub::test::Child<QAbstractButton>(D, "ButtonOK")->click();
        });
    };
    form.show();
    QTreeWidget* list = form.ListViewUsers();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    list->setCurrentItem(list->topLevelItem(0));
    ASSERT_TRUE(boxes.Boxes().empty()) << boxes.Boxes()[0].Text;

    StartService();
    Client agent;
    ASSERT_TRUE(agent.Connect());
    // The service has taken the agent on once the usage of a check reaches it; only such a
    // client is sure to get the answer to the bonus's message.
    ASSERT_TRUE(PumpFor([&] {
        return std::any_of(agent.received.begin(), agent.received.end(),
                           [](const std::string& Text) { return Usage(Text) >= 0; });
    }));
    form.AMEditIncreaseTodaysLimitExecute();
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes()[0].Text;
    EXPECT_TRUE(form.PipeClient().IsConnected());
    EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), " 00:15");
    const size_t given = agent.received.size();
    ASSERT_TRUE(PumpFor([&] { return agent.Has("41, All"); }));

    // The kid logs on only now: however long the bonus took, the service cannot have used up
    // the old limit before it. Whether the service finds the session at its start or hears of
    // it from logind, it counts from there.
    bus.AddSession("c1", kKidUid, "kid", true);
    bus.EmitSessionNew("c1");
    ASSERT_TRUE(PumpFor([&] { return agent.Has("30, kid"); }, zub::test::kWaitDeadline * 2));
    ASSERT_TRUE(PumpFor([&] { return !bus.MethodCalls("TerminateSession").empty(); }));

    // The announcements after the bonus: the usage goes on past the old limit, and the logoff
    // notice follows the usage that uses up limit and bonus.
    std::vector<int> usages;
    size_t notice = 0;
    for (size_t i = given; i < agent.received.size(); ++i) {
        if (agent.received[i] == "30, kid") {
            notice = i;
            break;
        }
        if (Usage(agent.received[i]) >= 0)
            usages.push_back(Usage(agent.received[i]));
    }
    ASSERT_GT(notice, given);
    ASSERT_FALSE(usages.empty());
    EXPECT_EQ(usages.back(), kLimit + kBonus);
    EXPECT_LE(usages.front(), kLimit);
    EXPECT_THAT(log.Texts("INFO"),
                ::testing::Contains(
                    "Reset service signal received. Updating preferences and user data..."));
    EXPECT_EQ(Terminate(), 0);
}

}  // namespace
}  // namespace zub::service::test
