/*
 * Drives the minute time check through a fixture with a settable local clock, a session table, a
 * notice sink, a log and the local hive, then checks what the check sends, logs, logs off and
 * stores. Each test adds accounts with AddAccount, opens sessions with LogOn, may seed usage rows
 * with StoreUsage and move the clock, then runs Check(n), which counts n minutes one after
 * another. As the tests show them, "42, user, total" reports the usage summed over all computers,
 * 20 and 21 warn at ten and five minutes left, 30 says the limit is reached and 31 that the hour
 * is outside the allowed window. Notices() leaves out the usage reports, while Texts() keeps them.
 */
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "platform/core/Environment.h"
#include "service/tests/CheckFixture.h"

namespace zub::service::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kMonday = 1;
// 31 days of January plus 28 of February plus 2 gives 61; only usage rows stamped with this day of
// year count as today's.
constexpr int kToday = 61;  // Monday 2 March 2026

using TimeCheck = CheckFixture;

// begin and end are the allowed hours for Monday, hour and minute are the local time set before
// the check, and allowed is the expected verdict.
struct WindowCase {
    int begin, end, hour, minute;
    bool allowed;
};

class WindowBounds : public CheckFixture, public ::testing::WithParamInterface<WindowCase> {};

// The window covers hours begin through end minus one. With 7 to 20, 19:59 and 7:00 pass while
// 20:00 and 6:59 fail; equal bounds of 10 to 10 allow no hour, and 0 to 24 allows the whole day.
TEST_P(WindowBounds, HourOutsideBeginToEndMinusOneIsNotAllowed) {
    const WindowCase& c = GetParam();
    AddAccount("alice", true, [&](TZubUser& u) {
        u.AllowBeginMon = c.begin;
        u.AllowEndMon = c.end;
    });
    LogOn("alice", 7);
    clock_.SetLocal(2026, 3, 2, c.hour, c.minute);
    Check();
    if (c.allowed) {
        EXPECT_THAT(notices.Notices(), IsEmpty());
    } else {
        // Outside the window this single check sends the 31 notice with one INFO line and no other
        // notice.
        EXPECT_THAT(notices.Notices(), ElementsAre("31, alice"));
        EXPECT_THAT(log.Texts("INFO"),
                    ElementsAre("User alice is not allowed to access the computer at this time, "
                                "sending logoff message."));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowBounds,
    ::testing::Values(WindowCase{7, 20, 19, 59, true}, WindowCase{7, 20, 20, 0, false},
                      WindowCase{7, 20, 7, 0, true}, WindowCase{7, 20, 6, 59, false},
                      WindowCase{10, 10, 10, 0, false}, WindowCase{10, 10, 9, 0, false},
                      WindowCase{0, 24, 0, 0, true}, WindowCase{0, 24, 23, 59, true}));

// Limit 60 with 49 stored: the first check counts to 50 and sends 20, four more reach 54 quietly,
// the next reaches 55 and sends 21, and four more reach 59. The next one reaches 60, sends 30 and
// sets AppLogoff, and only the check after that, at 61, forces the logoff.
TEST_F(TimeCheck, FortyNineMinutesWalkThroughTheWarningsToTheForcedLogoff) {
    AddAccount("alice", true, [](TZubUser& u) { u.TimeLimitMon = 60; });
    StoreUsage("alice", kHost, kMonday, 49, kToday);
    LogOn("alice", 7);

    Check();
    // The usage report of a check comes before its warning.
    EXPECT_THAT(notices.Texts(), ElementsAre("42, alice, 50", "20, alice"));
    EXPECT_EQ(StoredValue("alice\\Computers\\testhost", "TimeUsageMon"), 50);
    EXPECT_EQ(StoredValue("alice\\Computers\\testhost", "DayOfYearMon"), kToday);

    // Notices() keeps collecting across checks, so an unchanged list means no notice at nine down
    // to six minutes left.
    Check(4);
    EXPECT_THAT(notices.Notices(), ElementsAre("20, alice"));
    Check();
    EXPECT_THAT(notices.Notices(), ElementsAre("20, alice", "21, alice"));
    Check(4);
    EXPECT_THAT(notices.Notices(), ElementsAre("20, alice", "21, alice"));
    EXPECT_THAT(sessions.logoffs, IsEmpty());

    Check();
    EXPECT_EQ(notices.Texts().back(), "30, alice");
    // The 30 notice only sets the AppLogoff flag; the session is left running for one more minute.
    EXPECT_TRUE(users.FindUser("alice")->AppLogoff);
    EXPECT_THAT(sessions.logoffs, IsEmpty());

    // One check after the 30 notice the minute is still counted, giving 61, and session 7 is
    // logged off with a WARNING.
    Check();
    EXPECT_THAT(notices.Notices(), ElementsAre("20, alice", "21, alice", "30, alice"));
    EXPECT_THAT(sessions.logoffs, ElementsAre(7u));
    EXPECT_THAT(log.Texts("WARNING"),
                ElementsAre("User alice did not logoff, forcing logoff from ZUB service."));
    EXPECT_THAT(log.Texts("INFO"),
                ElementsAre("User alice has 10 minutes left for today, sending notification "
                            "message.",
                            "User alice has 5 minutes left for today, sending notification "
                            "message.",
                            "User alice has reached its time limit for today, sending logoff "
                            "message."));
    EXPECT_EQ(StoredValue("alice\\Computers\\testhost", "TimeUsageMon"), 61);
}

TEST_F(TimeCheck, ForcedLogoffHoldsNoLockAndIsRetriedWhileTheUserStays) {
    AddAccount("alice", true, [](TZubUser& u) { u.AllowEndMon = 10; });
    LogOn("alice", 9);
    // End hour 10 with the clock at 11:00 puts the user outside the window.
    clock_.SetLocal(2026, 3, 2, 11, 0);
    bool lockFree = false;
    // The fake logoff tries the fixture's lock from another thread, so the result shows whether
    // any thread, the checking one included, holds it while the logoff call runs.
    sessions.onLogoff = [&](uint32_t) {
        lockFree = std::async(std::launch::async, [&] {
                       bool got = lock.try_lock();
                       if (got)
                           lock.unlock();
                       return got;
                   }).get();
        // Returning false reports a logoff that did not happen, so the user stays on and the next
        // check tries again.
        return false;
    };
    // Three checks give two logoff attempts: the first check only sends 31, and each later one
    // forces a logoff.
    Check(3);
    EXPECT_TRUE(lockFree);
    EXPECT_THAT(sessions.logoffs, ElementsAre(9u, 9u));
    EXPECT_THAT(log.Texts("WARNING"),
                ElementsAre("User alice did not logoff, forcing a logoff from ZUB service.",
                            "User alice did not logoff, forcing a logoff from ZUB service."));
}

// A session left running would go on uncounted once the other is gone.
TEST_F(TimeCheck, TheForcedLogoffEndsEverySessionOfTheUser) {
    // A zero limit sends 30 at the first check; the second ends sessions 7 and 8 under a single
    // WARNING for the user.
    AddAccount("alice", true, [](TZubUser& u) { u.TimeLimitMon = 0; });
    LogOn("alice", 7);
    LogOn("alice", 8);
    Check(2);
    EXPECT_THAT(sessions.logoffs, ElementsAre(7u, 8u));
    EXPECT_THAT(log.Texts("WARNING"),
                ElementsAre("User alice did not logoff, forcing logoff from ZUB service."));
}

TEST_F(TimeCheck, NoSessionInTheTableSkipsTheLogoffAfterItsWarning) {
    AddAccount("alice", true, [](TZubUser& u) { u.TimeLimitMon = 0; });
    LogOn("alice", 9);
    // With the session table emptied there is no id to log off, yet the WARNING is still written
    // once.
    sessions.ids.clear();
    Check(2);
    EXPECT_THAT(sessions.logoffs, IsEmpty());
    EXPECT_EQ(log.Texts("WARNING").size(), 1u);
}

// limit and bonus are minutes, bonusDay is the day of year the bonus belongs to, and stored is the
// minutes counted before the check adds one.
struct LimitCase {
    const char* name;
    int limit, bonus, bonusDay, stored;
    const char* notice;  // nullptr: none
};

class Limits : public CheckFixture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(Limits, BonusCountsOnItsDayOnly) {
    const LimitCase& c = GetParam();
    AddAccount("alice", true, [&](TZubUser& u) {
        u.TimeLimitMon = c.limit;
        u.BonusTime = c.bonus;
        u.BonusDayOfYear = c.bonusDay;
    });
    // With zero stored no usage row is written, and the check counts alice from zero to 1.
    if (c.stored > 0)
        StoreUsage("alice", kHost, kMonday, c.stored, kToday);
    LogOn("alice", 1);
    Check();
    if (c.notice)
        EXPECT_THAT(notices.Notices(), ElementsAre(c.notice));
    else
        EXPECT_THAT(notices.Notices(), IsEmpty());
}

// One check adds a minute. BonusToday gives 80 against 60 + 30 = 90 (ten left, 20), and
// BonusYesterday compares 80 with 60 (30). JustUnder leaves one minute of 90 (no notice). A bonus
// of -30 today gives 20 against 30 (ten left), and on day 1 it is ignored, leaving 40. ZeroLimit
// and BonusBelowZero compare 1 with 0 and with -10 (30).
INSTANTIATE_TEST_SUITE_P(
    Cases, Limits,
    ::testing::Values(LimitCase{"BonusToday", 60, 30, kToday, 79, "20, alice"},
                      LimitCase{"BonusYesterday", 60, 30, kToday - 1, 79, "30, alice"},
                      LimitCase{"BonusTodayJustUnder", 60, 30, kToday, 88, nullptr},
                      LimitCase{"NegativeBonus", 60, -30, kToday, 19, "20, alice"},
                      LimitCase{"NegativeBonusOtherDay", 60, -30, 1, 19, nullptr},
                      LimitCase{"ZeroLimit", 0, 0, 0, 0, "30, alice"},
                      LimitCase{"BonusBelowZero", 20, -30, kToday, 0, "30, alice"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every setting and count is a stored DWORD that anyone with the manager (or a crafted store) may
// set: the check's sums must hold for all of them.
struct ExtremeCase {
    // Each field is cast bit for bit to int32_t, so 0x80000000 becomes the lowest value and
    // 0xFFFFFFFF becomes -1; usage is the expected total in the usage report.
    const char* name;
    uint32_t limit, bonus, end, own, other;
    const char* usage;   // the usage message
    const char* notice;  // nullptr: none
};

class Extremes : public CheckFixture, public ::testing::WithParamInterface<ExtremeCase> {};

TEST_P(Extremes, SumsNeitherWrapNorOverflow) {
    const ExtremeCase& c = GetParam();
    AddAccount("alice", true, [&](TZubUser& u) {
        u.TimeLimitMon = static_cast<int32_t>(c.limit);
        u.BonusTime = static_cast<int32_t>(c.bonus);
        u.BonusDayOfYear = kToday;
        u.AllowEndMon = static_cast<int32_t>(c.end);
    });
    StoreUsage("alice", kHost, kMonday, static_cast<int32_t>(c.own), kToday);
    StoreUsage("alice", "den", kMonday, static_cast<int32_t>(c.other), kToday);
    // A third computer always adds 20, so each total is own + other + 20 + this minute.
    StoreUsage("alice", "attic", kMonday, 20, kToday);
    LogOn("alice", 1);
    Check();
    EXPECT_EQ(notices.Texts().front(), std::string("42, alice, ") + c.usage);
    if (c.notice)
        EXPECT_THAT(notices.Notices(), ElementsAre(c.notice));
    else
        EXPECT_THAT(notices.Notices(), IsEmpty());
}

// Totals cap at 2147483647 instead of wrapping, and both top cases send 30. An other count of
// 0xFFFFFFFF adds nothing, so 50 + 20 = 70 against 80 leaves ten. The lowest limit plus a bonus of
// -1 stays below any usage. 2147483647 - 2147483616 = 31 against 21 leaves ten. An end of
// 0x80000000 allows no hour.
INSTANTIATE_TEST_SUITE_P(
    Cases, Extremes,
    ::testing::Values(
        ExtremeCase{"OtherComputerAtTheTop", 60, 0, 24, 0, 0x7FFFFFFF, "2147483647", "30, alice"},
        ExtremeCase{"OwnCountAtTheTop", 0x7FFFFFFF, 0, 24, 0x7FFFFFFF, 0, "2147483647",
                    "30, alice"},
        ExtremeCase{"CountFFFFFFFFAddsNothing", 80, 0, 24, 49, 0xFFFFFFFF, "70", "20, alice"},
        ExtremeCase{"LimitAndBonusAtTheTop", 0x7FFFFFFF, 0x7FFFFFFF, 24, 0, 0, "21", nullptr},
        ExtremeCase{"LimitAndBonusAtTheBottom", 0x80000000, 0xFFFFFFFF, 24, 0, 0, "21",
                    "30, alice"},
        ExtremeCase{"HugeLimitLessHugeBonus", 0x7FFFFFFF, 0x80000020, 24, 0, 0, "21", "20, alice"},
        ExtremeCase{"EndAtTheBottom", 60, 0, 0x80000000, 0, 0, "21", "31, alice"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimeCheck, TwoComputersCanPassOverAWarning) {
    AddAccount("alice", true, [](TZubUser& u) { u.TimeLimitMon = 60; });
    StoreUsage("alice", kHost, kMonday, 24, kToday);
    StoreUsage("alice", "otherhost", kMonday, 24, kToday);
    LogOn("alice", 1);
    Check();
    // 24 + 24 + this minute is 49, leaving eleven, so no warning goes out yet.
    EXPECT_EQ(notices.Texts().front(), "42, alice, 49");
    // The other computer counts its minute too: 25 + 25 + 1 = 51, ten left was never seen.
    StoreUsage("alice", "otherhost", kMonday, 25, kToday);
    notices.Clear();
    Check();
    // Only the usage report goes out; no warning follows at nine left.
    EXPECT_THAT(notices.Texts(), ElementsAre("42, alice, 51"));
}

TEST_F(TimeCheck, OutsideTheWindowAndOverTheLimitGives31Only) {
    AddAccount("alice", true, [](TZubUser& u) {
        u.AllowEndMon = 20;
        u.TimeLimitMon = 10;
    });
    StoreUsage("alice", kHost, kMonday, 30, kToday);
    LogOn("alice", 1);
    // At 21:00, past end 20, and with 31 minutes against a limit of 10, the window notice 31 is
    // sent and 30 is not.
    clock_.SetLocal(2026, 3, 2, 21, 0);
    Check();
    EXPECT_THAT(notices.Notices(), ElementsAre("31, alice"));
}

// With ZubControl off, bob's minutes are counted and stored each check, but neither the passed
// limit of 10 nor end hour 8 brings a notice or a logoff.
TEST_F(TimeCheck, UncontrolledUsersAreCountedButNeverWarned) {
    AddAccount("bob", true, [](TZubUser& u) {
        u.ZubControl = false;
        u.TimeLimitMon = 10;
        u.AllowEndMon = 8;
    });
    StoreUsage("bob", kHost, kMonday, 30, kToday);
    LogOn("bob", 2);
    Check(3);
    EXPECT_THAT(notices.Texts(), ElementsAre("42, bob, 31", "42, bob, 32", "42, bob, 33"));
    EXPECT_EQ(StoredValue("bob\\Computers\\testhost", "TimeUsageMon"), 33);
    EXPECT_THAT(sessions.logoffs, IsEmpty());
}

TEST_F(TimeCheck, DisconnectedAndLoggedOffSessionsAreNotCounted) {
    AddAccount("alice", true, [](TZubUser& u) { u.TimeLimitMon = 10; });
    AddAccount("carol", true, [](TZubUser& u) { u.TimeLimitMon = 10; });
    StoreUsage("alice", kHost, kMonday, 20, kToday);
    // LogOn with false leaves alice's session uncounted: her total stays 20 over a limit of 10
    // with no notice. carol, with no session, still gets a usage report each check.
    LogOn("alice", 1, false);
    Check(2);
    EXPECT_THAT(notices.Texts(),
                ElementsAre("42, alice, 20", "42, carol, 0", "42, alice, 20", "42, carol, 0"));
    EXPECT_EQ(StoredValue("alice\\Computers\\testhost", "TimeUsageMon"), 20);
    // No minute counted today: the count is written without its stamp.
    EXPECT_EQ(StoredValue("carol\\Computers\\testhost", "TimeUsageMon"), 0);
    // -1 is what StoredValue reads for the absent stamp.
    EXPECT_EQ(StoredValue("carol\\Computers\\testhost", "DayOfYearMon"), -1);
}

TEST_F(TimeCheck, DoNotForceLogoffKeepsTheNoticeFlagWithoutFurtherNotices) {
    prefs.DoNotForceLogoff = true;
    prefs.UseDebugLogging = true;
    AddAccount("alice", true, [](TZubUser& u) { u.TimeLimitMon = 60; });
    // 59 + 1 reaches the limit of 60 at the first check and sends 30; checks two and three, where
    // a logoff would be forced, write the option line instead.
    StoreUsage("alice", kHost, kMonday, 59, kToday);
    LogOn("alice", 1);
    Check(3);
    EXPECT_THAT(notices.Notices(), ElementsAre("30, alice"));
    const std::string option =
        "Option \"Do not force logoff\" is enabled, not forcing a logoff for user alice from ZUB "
        "service.";
    auto debug = log.Texts("DEBUG");
    EXPECT_EQ(std::count(debug.begin(), debug.end(), option), 2);

    // A bonus brings the user back inside the limit: nothing at all; taken away again: the
    // option line, never a second 30.
    registry::Registry reg;
    // The bonus is written into alice's key from outside the check, and the next check acts on it.
    ASSERT_TRUE(reg.OpenKey(std::string(UsersKeyPath) + "alice", false));
    ASSERT_TRUE(reg.WriteInteger("BonusTime", 30));
    ASSERT_TRUE(reg.WriteInteger("BonusDayOfYear", kToday));
    ASSERT_TRUE(reg.CloseKey());
    log.Clear();
    // 63 minutes against 60 + 30 puts her back inside, so no option line is written.
    Check();
    debug = log.Texts("DEBUG");
    EXPECT_EQ(std::count(debug.begin(), debug.end(), option), 0);
    // On Tuesday 3 March the Monday bonus no longer applies, and 500 minutes stamped day 62 put
    // her over again. Only the option line follows, with no second 30.
    clock_.SetLocal(2026, 3, 3, 12, 0);
    StoreUsage("alice", kHost, 2, 500, kToday + 1);
    Check();
    EXPECT_THAT(notices.Notices(), ElementsAre("30, alice"));
    EXPECT_THAT(sessions.logoffs, IsEmpty());
    debug = log.Texts("DEBUG");
    EXPECT_EQ(std::count(debug.begin(), debug.end(), option), 1);
}

TEST_F(TimeCheck, AnAccountWithoutKeyGetsItCreatedByTheFirstCheck) {
    AddAccount("alice");
    // newkid has an account but no key. The first check logs one read error and writes the
    // defaults: control off, hours from 7, 120 minutes on Friday. The second check finds the key.
    AddAccount("newkid", false);
    Check();
    EXPECT_THAT(log.Texts("ERROR"),
                ElementsAre("Could not read user administration from the local registry."));
    // The default schedule, not under control.
    EXPECT_EQ(StoredValue("newkid", "ZubControl"), 0);
    EXPECT_EQ(StoredValue("newkid", "AllowBeginMon"), 7);
    EXPECT_EQ(StoredValue("newkid", "TimeLimitFri"), 120);
    log.Clear();
    Check();
    EXPECT_THAT(log.Texts("ERROR"), IsEmpty());
}

// A zero-length file in the hive's place (the sqlite3 program leaves one) holds no data: the next
// check makes a hive of it and goes on counting, instead of failing every minute.
TEST_F(TimeCheck, AnEmptyHiveIsMadeAgainAndCountedInto) {
    AddAccount("alice", true, [](TZubUser& u) { u.TimeLimitMon = 90; });
    LogOn("alice", 7);
    const std::string hive = env::MachineHivePath();
    // A zero-length file replaces the hive. The first check logs one read error, and the two
    // checks together store 2 minutes along with alice's settings.
    ASSERT_EQ(unlink(hive.c_str()), 0);
    std::ofstream(hive).close();
    Check(2);
    EXPECT_THAT(log.Texts("ERROR"),
                ElementsAre("Could not read user administration from the local registry."));
    EXPECT_EQ(StoredValue("alice\\Computers\\testhost", "TimeUsageMon"), 2);
    EXPECT_EQ(StoredValue("alice", "TimeLimitMon"), 90) << "the settings in memory were kept";
    EXPECT_EQ(StoredValue("alice", "ZubControl"), 1);
}

TEST_F(TimeCheck, ASettingStoredDuringTheCheckIsNotOverwritten) {
    AddAccount("alice");
    AddAccount("bob", true, [](TZubUser& u) { u.TimeLimitMon = 60; });
    LogOn("bob", 3);
    // The manager saves bob's new limit after the check has reloaded him, before his save.
    notices.onSend = [&](const std::string& text) {
        // rfind from position 0 matches only a prefix, so the write happens as alice's usage
        // report is sent.
        if (text.rfind("42, alice", 0) != 0)
            return;
        registry::Registry reg;
        ASSERT_TRUE(reg.OpenKey(std::string(UsersKeyPath) + "bob", false));
        ASSERT_TRUE(reg.WriteInteger("TimeLimitMon", 90));
        ASSERT_TRUE(reg.CloseKey());
    };
    Check();
    // The check saves bob's usage without writing back the limit it read, so the 90 stays and the
    // count is 1.
    EXPECT_EQ(StoredValue("bob", "TimeLimitMon"), 90);
    EXPECT_EQ(StoredValue("bob\\Computers\\testhost", "TimeUsageMon"), 1);
}

TEST_F(TimeCheck, TheNextMondayStartsFromZero) {
    AddAccount("alice", true, [](TZubUser& u) { u.TimeLimitMon = 600; });
    StoreUsage("alice", kHost, kMonday, 99, kToday);
    LogOn("alice", 1);
    // 99 + 1 = 100 is stored under day 61; a week later, on day 68, the old stamp no longer
    // matches, so Monday restarts at 1 and the stamp becomes 68.
    Check();
    EXPECT_EQ(StoredValue("alice\\Computers\\testhost", "TimeUsageMon"), 100);
    clock_.SetLocal(2026, 3, 9, 12, 0);
    notices.Clear();
    Check();
    EXPECT_THAT(notices.Texts(), ElementsAre("42, alice, 1"));
    EXPECT_EQ(StoredValue("alice\\Computers\\testhost", "TimeUsageMon"), 1);
    EXPECT_EQ(StoredValue("alice\\Computers\\testhost", "DayOfYearMon"), kToday + 7);
}

TEST_F(TimeCheck, DebugLinesAndRowsWithDebugLogging) {
    prefs.UseDebugLogging = true;
    AddAccount("alice", true, [](TZubUser& u) {
        u.TimeLimitMon = 60;
        u.BonusTime = -5;
        u.BonusDayOfYear = kToday;
    });
    AddAccount("bob", true, [](TZubUser& u) { u.ZubControl = false; });
    StoreUsage("alice", kHost, kMonday, 44, kToday);
    LogOn("alice", 1);
    // alice has 44 + 1 = 45 against 60 - 5 = 55, ten left, so her INFO warning and message line
    // follow the table header. The user rows come after them, and uncontrolled bob shows dashes.
    Check();
    EXPECT_THAT(
        log.Lines(),
        ElementsAre(
            LogLine{"DEBUG", "Reading ZUB user data. UseRemoteRegistry: False. RemoteRegistry: "},
            LogLine{"DEBUG", "Checking time limits..."},
            LogLine{"DEBUG",
                    "  USER                 LOG   CON   ZUB   ALW_BEG   ALW_END   TIME_LIMIT   "
                    "BONUS_TIME   TIME_USAGE"},
            LogLine{"INFO",
                    "User alice has 10 minutes left for today, sending notification message."},
            LogLine{"DEBUG", "Message: \"%d left\"."},
            LogLine{"DEBUG",
                    "  alice                  Y     Y     Y         7        20           "
                    "60           -5           45 "},
            LogLine{"DEBUG",
                    "  bob                    -     -     -         7        20           "
                    "60            0            0 "},
            LogLine{"DEBUG", "Finished checking time limits."}));
}

TEST_F(TimeCheck, WithoutDebugLoggingAQuietCheckWritesNothing) {
    AddAccount("alice");
    AddAccount("bob", true, [](TZubUser& u) { u.ZubControl = false; });
    LogOn("alice", 1);
    // Default settings keep alice quiet: three checks send one usage report per user each time, 2
    // × 3 = 6, and write no log line.
    Check(3);
    EXPECT_THAT(log.Lines(), IsEmpty());
    EXPECT_EQ(notices.Texts().size(), 6u);
}

TEST_F(TimeCheck, LogLinesCarryTheDateTimeAndAPaddedLevel) {
    AddAccount("alice", true, [](TZubUser& u) { u.TimeLimitMon = 0; });
    LogOn("alice", 1);
    clock_.SetLocal(2026, 3, 2, 9, 5, 7);
    // The 30 notice is logged at 09:05:07 and the forced logoff one minute later. Dates read
    // day/month/year, and each level is padded to ten characters.
    Check(2);
    auto raw = log.Raw();
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw[raw.size() - 2],
              "02/03/2026 09:05:07   INFO      User alice has reached its time limit for today, "
              "sending logoff message.");
    EXPECT_EQ(raw.back(),
              "02/03/2026 09:06:07   WARNING   User alice did not logoff, forcing logoff from ZUB "
              "service.");
}

TEST_F(TimeCheck, EmptyCollectionWritesOnlyTheFrameLines) {
    prefs.UseDebugLogging = true;
    // With no accounts, only four lines are written: the reading line, the start line, the table
    // header and the finish line.
    Check();
    EXPECT_EQ(log.Lines().size(), 4u);
    EXPECT_THAT(notices.Texts(), IsEmpty());
}

}  // namespace
}  // namespace zub::service::test
