#pragma once

// The ground of the main window's tests: hives and pipe folder in a temp folder, a fake clock on
// a Wednesday, fixed accounts, recorded message boxes, and a main window whose modal dialogs are
// answered by the test's script instead of a person.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "manager/Main.h"
#include "manager/MessageDlg.h"
#include "platform/core/Clock.h"
#include "platform/registry/Registry.h"
#include "shared/AccountSource.h"
#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"
#include "testsupport/TempDir.h"

namespace zub::test {

template <typename T>
T* Child(QObject& Parent, const QString& Name) {
    T* child = Parent.findChild<T*>(Name);
    if (!child)
        throw std::runtime_error("no child " + Name.toStdString());
    return child;
}

// Shows the dialog as a modal one would be, lets Act work its controls, and gives the dialog's
// result; Act ends the dialog (a click on OK or Cancel), or the dialog is rejected.
inline int Answer(QDialog& Dialog, const std::function<void(QDialog&)>& Act) {
    Dialog.open();
    Act(Dialog);
    if (Dialog.isVisible())
        Dialog.reject();
    return Dialog.result();
}

inline std::function<void(QDialog&)> Click(const char* Button) {
    return [Button](QDialog& Dialog) { Child<QAbstractButton>(Dialog, Button)->click(); };
}

class MainFixture : public ::testing::Test {
  protected:
    // Wednesday 9 January 2030, day of the year 9.
    static constexpr int32_t kDayOfYear = 9;
    static constexpr int32_t kWednesday = 3;

    MainFixture() {
        clock.SetLocal(2030, 1, 9, 12, 0);
        accounts.hostName = "testhost";
        accounts.euid = 0;
    }
    ~MainFixture() override {
        EXPECT_TRUE(script.empty()) << script.size() << " dialog answers left unused";
    }

    void AddAccount(const std::string& Name) {
        accounts.accounts.push_back({Name, uid_t(1000 + accounts.accounts.size())});
    }

    // Stores a user under control with the same limit every day, a bonus and today's usage on
    // this computer.
    static void StoreUser(const std::string& Name, int32_t Limit, int32_t Bonus = 0,
                          int32_t BonusDay = 0, int32_t Usage = 0, bool Control = true) {
        TZubUser user;
        user.Username = Name;
        user.ZubControl = Control;
        for (int32_t day = 1; day <= 7; ++day) {
            user.AllowBegin(day) = 0;
            user.AllowEnd(day) = 24;
            user.TimeLimit(day) = Limit;
        }
        user.BonusTime = Bonus;
        user.BonusDayOfYear = BonusDay;
        ASSERT_TRUE(user.SaveToRegistry(false, "", true, false, false));
        if (Usage > 0)
            PutDword(std::string(UsersKeyPath) + Name + "\\Computers\\testhost", Usage);
    }
    static void PutDword(const std::string& ComputerKey, int32_t Usage) {
        registry::Registry reg;
        ASSERT_TRUE(reg.OpenKey(ComputerKey, true));
        ASSERT_TRUE(reg.WriteInteger("TimeUsageWed", Usage));
        ASSERT_TRUE(reg.WriteInteger("DayOfYearWed", kDayOfYear));
        ASSERT_TRUE(reg.CloseKey());
    }
    // A stored DWORD of a user, or the sentinel.
    static int32_t Stored(const std::string& Name, const std::string& Value,
                          int32_t Missing = -999) {
        registry::Registry reg(registry::Access::ReadOnly);
        int32_t value = Missing;
        if (reg.OpenKeyReadOnly(std::string(UsersKeyPath) + Name))
            reg.ReadInteger(Value, value);
        return value;
    }

    // The main window, not shown yet; its dialogs answer from the script.
    TMainForm& Form() {
        if (!form) {
            form = std::make_unique<TMainForm>();
            form->IsAdminCheck = [this] { return admin; };
            form->Terminate = [this] { ++terminated; };
            form->ShowModal = [this](QDialog& Dialog) {
                shownDialogs.push_back(Dialog.objectName().toStdString());
                if (script.empty()) {
                    ADD_FAILURE() << "no answer for " << Dialog.objectName().toStdString();
                    return int(QDialog::Rejected);
                }
                auto act = std::move(script.front());
                script.pop_front();
                return Answer(Dialog, act);
            };
        }
        return *form;
    }
    TMainForm& Shown() {
        TMainForm& f = Form();
        f.show();
        return f;
    }
    // Started as a showing starts it, but never painted: tests that run the event loop keep
    // clear of Qt's image thread pool, whose locks ThreadSanitizer cannot see.
    TMainForm& Started() {
        TMainForm& f = Form();
        f.FormShow();
        return f;
    }
    void Select(int Row) {
        QTreeWidget* list = Form().ListViewUsers();
        list->setCurrentItem(list->topLevelItem(Row));
    }
    std::string Cell(int Row, int Column) {
        return Form().ListViewUsers()->topLevelItem(Row)->text(Column).toStdString();
    }

    TempDir dir;
    ScopedStores stores{dir};
    FakeClock clock;
    ScopedClock scopedClock{clock};
    FakeAccountSource accounts;
    ScopedAccountSource scopedAccounts{accounts};
    TMessageDlgRecorder boxes;
    bool admin = true;
    int terminated = 0;
    std::deque<std::function<void(QDialog&)>> script;
    std::vector<std::string> shownDialogs;
    std::unique_ptr<TMainForm> form;
};

}  // namespace zub::test
