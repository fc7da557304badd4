// The tray tooltip: the remaining time, its markers and texts, the date stamp of the reported
// usage, and the 12-hour clock text.

#include <gtest/gtest.h>

#include <string>

#include "platform/core/Clock.h"
#include "shared/MyLibrary.h"
#include "shared/ZubUsers.h"
#include "tray/TrayTooltip.h"

namespace zub {
namespace {

// Builds a local time in one fixed month and year. Day 16 serves as today and day 15 as yesterday.
LocalTime At(int day, int hour, int minute = 0) {
    LocalTime t;
    t.year = 2026;
    t.month = 12;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    return t;
}

// On which day a usage report was stored, if one was stored at all.
enum class Report { None, Today, Yesterday };

struct Case {
    const char* name;
    TTodaysValues today;  // begin, end, limit, bonus, registry usage
    Report report;
    const char* data;
    bool remote;
    int hour, minute;
    TTimeRemaining expected;
};

// Stores the report at 06:00 today or at 23:59 yesterday. With None, the report stays unset.
TLastTimeUsage Reported(Report report, const char* data) {
    TLastTimeUsage last;
    if (report == Report::Today)
        last.Set(data, At(16, 6));
    else if (report == Report::Yesterday)
        last.Set(data, At(15, 23, 59));
    return last;
}

// Remaining is limit plus bonus minus usage, with 120 + 15 = 135 here. A report of "130" gives 5,
// and local registry usage of 40 gives 95. The value -1 means the hour is before begin, at or
// after end, or begin equals end. This check comes before the remote check, so 21:00 gives -1 even
// with no data. The value -2 means remote with no usable report for today, or a report of "-2".
// Usage over the allowance gives 0. A "$10" report is read as 16, giving 119.
TEST(TrayTooltip, RemainingMinutesAndMarkers) {
    // The fields are begin hour 7, end hour 20, limit 120, bonus 15, registry usage 40.
    const TTodaysValues day{7, 20, 120, 15, 40};
    const Case cases[] = {
        {"after the last allowed hour", day, Report::Today, "130", false, 20, 15, {7, 20, -1}},
        {"in the last allowed hour", day, Report::Today, "130", false, 19, 59, {7, 20, 5}},
        {"before the first allowed hour", day, Report::Today, "0", false, 6, 59, {7, 20, -1}},
        {"in the first allowed hour", day, Report::Today, "0", false, 7, 0, {7, 20, 135}},
        {"begin equal to end", {8, 8, 120, 0, 0}, Report::Today, "0", false, 8, 0, {8, 8, -1}},
        {"whole day", {0, 24, 60, 0, 0}, Report::Today, "10", false, 23, 0, {0, 24, 50}},
        {"outside hours wins over remote without data",
         day,
         Report::None,
         "",
         true,
         21,
         0,
         {7, 20, -1}},
        {"local, no report: registry usage", day, Report::None, "", false, 12, 0, {7, 20, 95}},
        {"local, unreadable report: registry usage",
         day,
         Report::Today,
         "abc",
         false,
         12,
         0,
         {7, 20, 95}},
        {"local, empty report: registry usage", day, Report::Today, "", false, 12, 0, {7, 20, 95}},
        {"remote, no report", day, Report::None, "", true, 12, 0, {7, 20, -2}},
        {"remote, unreadable report", day, Report::Today, "12x", true, 12, 0, {7, 20, -2}},
        {"remote, report", day, Report::Today, "100", true, 12, 0, {7, 20, 35}},
        {"reported -2 is the marker", day, Report::Today, "-2", false, 12, 0, {7, 20, -2}},
        {"hexadecimal report", day, Report::Today, "$10", false, 12, 0, {7, 20, 119}},
        {"usage at limit plus bonus", day, Report::Today, "135", false, 12, 0, {7, 20, 0}},
        {"usage above limit plus bonus", day, Report::Today, "500", false, 12, 0, {7, 20, 0}},
        {"negative limit plus bonus",
         {7, 20, -30, 10, 0},
         Report::Today,
         "0",
         false,
         12,
         0,
         {7, 20, 0}},
        {"yesterday's report, local: registry usage",
         day,
         Report::Yesterday,
         "130",
         false,
         12,
         0,
         {7, 20, 95}},
        {"yesterday's report, remote: no data",
         day,
         Report::Yesterday,
         "130",
         true,
         12,
         0,
         {7, 20, -2}},
        {"limit and bonus at the top of the range",
         {7, 20, 2147483647, 2147483647, 0},
         Report::Today,
         "-2147483647",
         false,
         12,
         0,
         {7, 20, 2147483647}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh prefs object for each row, so only UseRemoteRegistry varies.
        TZubPrefs prefs;
        prefs.UseRemoteRegistry = c.remote;
        const TTimeRemaining got =
            GetTimeRemaining(c.today, Reported(c.report, c.data), prefs, At(16, c.hour, c.minute));
        EXPECT_EQ(got.BeginHour, c.expected.BeginHour);
        EXPECT_EQ(got.EndHour, c.expected.EndHour);
        EXPECT_EQ(got.Remaining, c.expected.Remaining);
    }
}

// -1 and -2 give fixed sentences under either clock. Otherwise the remaining minutes are shown as
// hours:minutes, padded to two digits but not capped. For example, 2147483647 / 60 = 35791394 with
// 7 left over. The two lines are joined by CRLF. The 24-hour clock shows end hour 24 as "24:00",
// while the 12-hour clock shows it as 12:00 a.m.
TEST(TrayTooltip, Texts) {
    struct TextCase {
        TTimeRemaining time;
        bool use24;
        const char* text;
    };
    const TextCase cases[] = {
        {{7, 20, -1}, true, "You are not allowed to access the computer at this time."},
        {{7, 20, -1}, false, "You are not allowed to access the computer at this time."},
        {{7, 20, -2}, true, "No actual data available, please try again later."},
        {{7, 20, -2}, false, "No actual data available, please try again later."},
        {{7, 20, 5}, true, "Time remaining: 00:05\r\nTime schedule: 07:00 - 20:00"},
        {{7, 20, 5}, false, "Time remaining: 00:05\r\nTime schedule: 7:00 a.m. - 8:00 p.m."},
        {{0, 24, 0}, true, "Time remaining: 00:00\r\nTime schedule: 00:00 - 24:00"},
        {{0, 24, 0}, false, "Time remaining: 00:00\r\nTime schedule: 12:00 a.m. - 12:00 a.m."},
        {{12, 13, 61}, false, "Time remaining: 01:01\r\nTime schedule: 12:00 p.m. - 1:00 p.m."},
        {{7, 20, 6000}, true, "Time remaining: 100:00\r\nTime schedule: 07:00 - 20:00"},
        {{7, 20, 2147483647}, true, "Time remaining: 35791394:07\r\nTime schedule: 07:00 - 20:00"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TrayTooltipText(c.time, c.use24), c.text);
    }
}

// TrayTooltip combines the remaining-time calculation with the text, choosing the clock from
// Use24HourClock. At 20:00 the end hour itself is already outside the allowed hours.
TEST(TrayTooltip, WholeTextFromTheInputs) {
    TZubPrefs prefs;
    prefs.Use24HourClock = true;
    TLastTimeUsage last;
    last.Set("130", At(16, 8));
    const TTodaysValues day{7, 20, 120, 15, 0};
    EXPECT_EQ(TrayTooltip(day, last, prefs, At(16, 19, 59)),
              "Time remaining: 00:05\r\nTime schedule: 07:00 - 20:00");
    prefs.Use24HourClock = false;
    EXPECT_EQ(TrayTooltip(day, last, prefs, At(16, 19, 59)),
              "Time remaining: 00:05\r\nTime schedule: 7:00 a.m. - 8:00 p.m.");
    EXPECT_EQ(TrayTooltip(day, last, prefs, At(16, 20, 0)),
              "You are not allowed to access the computer at this time.");
}

// Each of the five today fields is copied unchanged into the values used by the tooltip.
TEST(TrayTooltip, ValuesComeFromTheUserRecordsTodayFields) {
    TZubUser user;
    user.TodaysAllowBegin = 6;
    user.TodaysAllowEnd = 22;
    user.TodaysTimeLimit = 90;
    user.TodaysBonusTime = 30;
    user.TodaysTimeUsage = 45;
    const TTodaysValues values = TodaysValuesOf(user);
    EXPECT_EQ(values.AllowBegin, 6);
    EXPECT_EQ(values.AllowEnd, 22);
    EXPECT_EQ(values.TimeLimit, 90);
    EXPECT_EQ(values.BonusTime, 30);
    EXPECT_EQ(values.TimeUsage, 45);
}

// ValueOn returns the data only on the same year, month and day as the Set call. Unset data, or
// data set to empty, reads as "".
TEST(TrayTooltip, ReportIsOnlyUsedOnItsOwnDate) {
    TLastTimeUsage last;
    EXPECT_EQ(last.ValueOn(At(16, 12)), "");
    last.Set("75", At(16, 0, 1));
    EXPECT_EQ(last.ValueOn(At(16, 23, 59)), "75");
    EXPECT_EQ(last.ValueOn(At(17, 0, 0)), "");
    LocalTime sameDayOtherYear = At(16, 12);
    sameDayOtherYear.year = 2027;
    EXPECT_EQ(last.ValueOn(sameDayOtherYear), "");
    last.Set("", At(17, 0, 5));
    EXPECT_EQ(last.ValueOn(At(17, 1)), "");
}

// Hours 0 and 24 both give 12 a.m. and hour 12 gives p.m. The upper flag switches to the "AM" and
// "PM" spelling. Hours outside 0 to 24 give "Invalid time". Minutes are padded to two digits but
// not range-checked, so 123 prints as it is.
TEST(FormatTime12Hour, Table) {
    struct ClockCase {
        int hour, minute;
        bool upper;
        const char* text;
    };
    const ClockCase cases[] = {
        {0, 0, false, "12:00 a.m."},   {24, 0, false, "12:00 a.m."},
        {1, 0, false, "1:00 a.m."},    {7, 0, false, "7:00 a.m."},
        {11, 59, false, "11:59 a.m."}, {12, 0, false, "12:00 p.m."},
        {13, 5, true, "1:05 PM"},      {20, 0, false, "8:00 p.m."},
        {23, 30, true, "11:30 PM"},    {0, 15, true, "12:15 AM"},
        {12, 0, true, "12:00 PM"},     {25, 0, false, "Invalid time"},
        {-1, 0, true, "Invalid time"}, {9, 123, false, "9:123 a.m."},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
        EXPECT_EQ(FormatTime12Hour(c.hour, c.minute, c.upper), c.text);
    }
}

}  // namespace
}  // namespace zub
