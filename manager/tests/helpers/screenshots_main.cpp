// Renders every window of the manager from the real widgets on Qt's offscreen platform into
// PNG files: the main window with a few accounts, the daily-limits editor, the bonus dialog, the
// detailed usage, the four pages of the preferences and the about box.
//
// Usage: screenshots_main <folder>   (files manager-*.png; run by scripts/screenshots-manager.sh)

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "manager/About.h"
#include "manager/AdjustBonusTime.h"
#include "manager/DailyTimeLimits.h"
#include "manager/DetailedTimeUsage.h"
#include "manager/Main.h"
#include "manager/MessageDlg.h"
#include "platform/core/Clock.h"
#include "platform/registry/Registry.h"
#include "shared/AccountSource.h"
#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"
#include "testsupport/TempDir.h"

namespace {

// One account's stored state: whether it is controlled, its limit in minutes for every day (0
// stores 120 instead), today's bonus in minutes, and today's total usage, which is split over two
// computers.
struct Account {
    const char* name;
    bool control;
    int32_t limit;
    int32_t bonus;
    int32_t usage;
};

// The five accounts cover a positive, zero and negative bonus and one uncontrolled account. Their
// order decides their uids and the list rows.
constexpr Account kAccounts[] = {{"anna", true, 120, 30, 45},
                                 {"ben", true, 90, 0, 75},
                                 {"carl", true, 60, -15, 50},
                                 {"dora", false, 0, 0, 20},
                                 {"emil", true, 180, 0, 10}};

// Every account is written even after a failure. Each step is written as "call && ok" so that the
// call runs before the earlier result is considered. The result is false if any save, open or
// close failed.
bool Store(int32_t DayOfYear) {
    bool ok = true;
    for (const Account& a : kAccounts) {
        zub::TZubUser user;
        user.Username = a.name;
        user.ZubControl = a.control;
        for (int32_t day = 1; day <= 7; ++day) {
            // Days 6 and 7 allow 9 to 21, the other days allow 15 to 20.
            user.AllowBegin(day) = day >= 6 ? 9 : 15;
            user.AllowEnd(day) = day >= 6 ? 21 : 20;
            user.TimeLimit(day) = a.limit > 0 ? a.limit : 120;
        }
        user.BonusTime = a.bonus;
        user.BonusDayOfYear = DayOfYear;
        ok = user.SaveToRegistry(false, "", true, false, false) && ok;
        for (const char* computer : {"testhost", "LIVINGROOM"}) {
            zub::registry::Registry reg;
            ok = reg.OpenKey(std::string(zub::UsersKeyPath) + a.name + "\\Computers\\" + computer,
                             true) &&
                 ok;
            // The odd minute goes to "testhost", which is picked by its first letter. For example,
            // anna's 45 gives 22 + 1 = 23 on testhost and 22 on LIVINGROOM. The "Wed" keys match
            // the Wednesday set on the clock.
            reg.WriteInteger("TimeUsageWed", a.usage / 2 + (computer[0] == 't' ? a.usage % 2 : 0));
            // The day of year equals the clock's, so the usage counts as today's.
            reg.WriteInteger("DayOfYearWed", DayOfYear);
            ok = reg.CloseKey() && ok;
        }
    }
    return ok;
}

// Grabs the widget's current picture into <folder>/manager-<Name>.png and prints whether it was
// written.
bool Save(QWidget& Widget, const std::string& Folder, const char* Name) {
    const std::string path = Folder + "/manager-" + Name + ".png";
    const bool ok = Widget.grab().save(QString::fromStdString(path));
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
    return ok;
}

// Shows the dialog as the action would, lets Prepare set it up, saves its picture and closes it.
bool Shot(QDialog& Dialog, const std::string& Folder, const char* Name,
          const std::function<void(QDialog&)>& Prepare = {}) {
    // open() returns at once, so Prepare can change the shown dialog. processEvents lets layout
    // and painting happen before the grab, and reject closes the dialog for the next shot.
    Dialog.open();
    if (Prepare)
        Prepare(Dialog);
    QApplication::processEvents();
    const bool ok = Save(Dialog, Folder, Name);
    Dialog.reject();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means wrong usage, 1 means a failed store or picture.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // The offscreen platform is only a default, and it must be set before the QApplication is
    // built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The temporary runtime folder lives until main returns.
    zub::test::TempDir runtime;
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.Path()));
    QApplication app(argc, argv);

    zub::test::TempDir dir;
    zub::test::ScopedStores stores{dir};
    zub::FakeClock clock;
    clock.SetLocal(2030, 1, 9, 16, 30);  // a Wednesday
    zub::ScopedClock scopedClock{clock};
    zub::FakeAccountSource accounts;
    accounts.euid = 0;
    // The uids start at 1000 in the order of kAccounts, so anna is 1000 and emil is 1004.
    for (const Account& a : kAccounts)
        accounts.accounts.push_back({a.name, uid_t(1000 + accounts.accounts.size())});
    zub::ScopedAccountSource scopedAccounts{accounts};
    TMessageDlgRecorder boxes;
    if (!Store(clock.Local().dayOfYear)) {
        std::fprintf(stderr, "could not store the accounts\n");
        return 1;
    }

    bool ok = true;
    TMainForm form;
    // The form is treated as run by an administrator, and its Terminate does nothing so the
    // program is not ended.
    form.IsAdminCheck = [] { return true; };
    form.Terminate = [] {};
    form.SetConnectRetryInterval(0);
    form.show();
    QTreeWidget* list = form.ListViewUsers();
    // Selecting anna's row makes the main picture show a selection.
    list->setCurrentItem(list->topLevelItem(0));
    QApplication::processEvents();
    ok = Save(form, folder, "main") && ok;

    zub::TZubUser& anna = form.Users().GetItem(0);
    // Loads the first user into the editor, as the action would before showing it.
    form.DailyTimeLimitsForm().ZubUser().Assign(anna);
    ok = Shot(form.DailyTimeLimitsForm(), folder, "daily-time-limits") && ok;

    TAdjustBonusTimeForm& bonus = form.AdjustBonusTimeForm();
    bonus.setWindowTitle("Increase bonus time");
    bonus.LabelInfo()->setText(
        "Increase today's bonus time for user anna with the selected amount of time:");
    bonus.LabelInfo()->setFixedWidth(180);
    bonus.ShowIcon(0);
    ok = Shot(bonus, folder, "bonus") && ok;

    // 23 and 22 are the minutes Store wrote for anna on the two computers.
    std::vector<std::string> usage{"testhost=23", "LIVINGROOM=22"};
    form.DetailedTimeUsageForm().TimeUsageList = &usage;
    form.DetailedTimeUsageForm().UserName = "anna";
    ok = Shot(form.DetailedTimeUsageForm(), folder, "detailed-usage") && ok;
    // The vector is destroyed before the form when main returns, so the form must not keep
    // pointing at it.
    form.DetailedTimeUsageForm().TimeUsageList = nullptr;

    const char* pages[] = {"preferences-general", "preferences-network", "preferences-messages",
                           "preferences-advanced"};
    // The lambda captures page by reference. This holds because Shot calls it within the same pass
    // of the loop.
    for (int page = 0; page < 4; ++page)
        ok = Shot(form.PreferencesForm(), folder, pages[page],
                  [&](QDialog&) { form.PreferencesForm().PageControl()->setCurrentIndex(page); }) &&
             ok;

    ok = Shot(form.AboutForm(), folder, "about") && ok;
    // The result is 1 if any picture could not be written.
    return ok ? 0 : 1;
}
