/*
 * Gives each test a time check wired to fixture-owned users, preferences, log, recorder and fake
 * sessions, all sharing one recursive lock. Scoped overrides point the stores, accounts, clock and
 * program folder at temporary test state. The members are declared in the order they must be
 * built: overrides first, then the log, which is opened before the check is made.
 */
#pragma once

// A minute check on real SQLite stores in a temp folder, with a fake clock, fixed accounts, an
// in-memory session source and a recording broadcaster.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/registry/Registry.h"
#include "service/TimeCheck.h"
#include "service/tests/LogReader.h"
#include "shared/AccountSource.h"
#include "testsupport/TempDir.h"

namespace zub::service::test {

inline const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

class RecordingNotices : public TNoticeSender {
  public:
    // The text is recorded under the mutex, but onSend runs after it is released, so a hook may
    // call Texts or Clear without deadlocking.
    void SendToAllClients(const std::string& Text) override {
        {
            std::lock_guard lock(mutex_);
            texts_.push_back(Text);
        }
        if (onSend)
            onSend(Text);
    }
    std::vector<std::string> Texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    // The texts other than the usage messages (code 42).
    std::vector<std::string> Notices() {
        std::vector<std::string> result;
        for (const auto& t : Texts())
            if (t.rfind("42, ", 0) != 0)
                result.push_back(t);
        return result;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        texts_.clear();
    }
    std::function<void(const std::string&)> onSend;

  private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

// The session table as the forced logoff sees it.
class FakeSessions : public TSessionLogoff {
  public:
    // An unknown name gives an empty list, so ForceLogoff returns without letting go of the lock.
    std::vector<uint32_t> FindSessionsOf(const std::string& Username) override {
        auto it = ids.find(Username);
        if (it == ids.end())
            return {};
        return it->second;
    }
    bool LogoffSession(uint32_t SessionID) override {
        logoffs.push_back(SessionID);
        // Each id is recorded before the hook runs; with no hook every logoff reports success.
        return onLogoff ? onLogoff(SessionID) : true;
    }
    std::map<std::string, std::vector<uint32_t>> ids;
    std::vector<uint32_t> logoffs;
    std::function<bool(uint32_t)> onLogoff;
};

class CheckFixture : public ::testing::Test {
  protected:
    static constexpr const char* kHost = "testhost";

    CheckFixture() {
        accounts_.hostName = kHost;
        // Monday 2 March 2026, day 61 of the year.
        clock_.SetLocal(2026, 3, 2, 12, 0);
        prefs.MsgNotAllowedText = "not allowed";
        prefs.MsgWarningText = "%d left";
        prefs.MsgReachedLimitText = "limit reached";
    }

    // An account of this computer, with its settings stored when stored is true.
    TZubUser& AddAccount(const std::string& name, bool stored = true,
                         const std::function<void(TZubUser&)>& settings = nullptr) {
        // Uids count up from 1000 in the order accounts are added.
        accounts_.accounts.push_back({name, static_cast<uid_t>(1000 + accounts_.accounts.size())});
        if (stored) {
            TZubUser user;
            user.Username = name;
            user.ZubControl = true;
            if (settings)
                settings(user);
            // The same arguments as the check's pass that copies the settings into this computer's
            // store.
            EXPECT_TRUE(user.SaveToRegistry(false, "", true, false, false));
        }
        // The whole list is reloaded after each add; an account with nothing stored may fail to
        // load without failing the test.
        EXPECT_TRUE(users.LoadFromRegistry(false, "") || !stored);
        return *users.FindUser(name);
    }

    // Sets the flags the check reads and registers the session for a forced logoff; connected
    // false gives a logged-on user whose minutes are not counted.
    void LogOn(const std::string& name, uint32_t session, bool connected = true) {
        TZubUser* user = users.FindUser(name);
        ASSERT_NE(user, nullptr);
        user->LoggedOn = true;
        user->Connected = connected;
        sessions.ids[name].push_back(session);
    }

    // Stores minutes of today's weekday for a computer, stamped with dayOfYear.
    static void StoreUsage(const std::string& name, const std::string& computer, int weekday,
                           int minutes, int dayOfYear) {
        registry::Registry reg;
        ASSERT_TRUE(
            reg.OpenKey(std::string(UsersKeyPath) + name + "\\Computers\\" + computer, true));
        // weekday runs from 1 for Monday, so weekday 1 writes TimeUsageMon and DayOfYearMon.
        ASSERT_TRUE(reg.WriteInteger(std::string("TimeUsage") + kWeekdays[weekday - 1], minutes));
        ASSERT_TRUE(reg.WriteInteger(std::string("DayOfYear") + kWeekdays[weekday - 1], dayOfYear));
        ASSERT_TRUE(reg.CloseKey());
    }

    static int32_t StoredValue(const std::string& key, const std::string& value) {
        registry::Registry reg;
        int32_t result = -1;
        if (reg.OpenKeyReadOnly(std::string(UsersKeyPath) + key))
            reg.ReadInteger(value, result);
        return result;
    }

    // Runs checks one minute apart.
    void Check(int times = 1) {
        for (int i = 0; i < times; ++i) {
            // Each check reads the fake clock before it moves, so Check(3) runs at 12:00, 12:01
            // and 12:02 from the fixture's start.
            check.CheckTimeLimits();
            clock_.Advance(std::chrono::minutes(1));
        }
    }

    zub::test::TempDir dir_;
    zub::test::ScopedStores stores_{dir_};
    FakeAccountSource accounts_;
    ScopedAccountSource scopedAccounts_{accounts_};
    FakeClock clock_;
    ScopedClock scopedClock_{clock_};

    zub::test::ScopedEnv programFiles_{"PROGRAMFILES", dir_.Path()};
    std::recursive_mutex lock;
    TZubUsers users;
    TZubPrefs prefs;
    ServiceLog serviceLog{lock, prefs};
    // Opens the log during member initialisation, before the reader and the check are built; the
    // comma expression's value is always true.
    bool opened_ = (serviceLog.Open(), true);
    LogReader log{dir_.Path() + "/ZUB/ZUBevents.log"};
    RecordingNotices notices;
    FakeSessions sessions;
    // Declared last, since it holds references to every member above it.
    TTimeCheck check{lock, users, prefs, serviceLog, notices, sessions};
};

}  // namespace zub::service::test
