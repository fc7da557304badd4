// The weekly usage report: its text byte for byte for fixed dates, the file it is written to, and
// the command's boxes and opening.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocale>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "manager/HH.h"
#include "manager/MessageDlg.h"
#include "manager/UsageReport.h"
#include "manager/tests/ShellOpenTesting.h"
#include "platform/registry/PgConnection.h"
#include "platform/registry/Registry.h"
#include "shared/ZubUsers.h"
#include "testsupport/PgServer.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using zub::test::ScopedEnv;
using zub::test::TempDir;

// The separator line of the report: 79 dashes, written above and below the title and after each
// day and the totals.
const std::string kRule(79, '-');

// Each line, the last included, ends in CR LF, as every line of the report does.
std::string Crlf(const std::vector<std::string>& Lines) {
    std::string text;
    for (const std::string& line : Lines)
        text += line + "\r\n";
    return text;
}

// The time goes through a fake clock. Hour and minute default to 12:00; only the file-name checks
// set them.
zub::LocalTime At(int Year, int Month, int Day, int Hour = 12, int Minute = 0) {
    zub::FakeClock clock;
    clock.SetLocal(Year, Month, Day, Hour, Minute);
    return clock.Local();
}

// Binary mode reads the bytes unchanged, so the CR LF pairs can be compared exactly.
std::string ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Usage per (user, day of the year) as the store would list it; records every question.
struct FakeUsage {
    // Keyed by user name and day of the year, each entry holds strings of the form
    // computer=minutes. A missing key means no usage; a present but empty list still answers true,
    // with no lines.
    std::map<std::pair<std::string, int32_t>, std::vector<std::string>> Lines;
    // Each call in order: user name, day of the year and day of the week (Monday 1 to Sunday 7,
    // going by the weekdays asked).
    std::vector<std::tuple<std::string, int32_t, int32_t>> Asked;

    // The returned lookup captures this, so the FakeUsage must outlive it. Out is written only
    // when a key is found.
    TUsageLookup Lookup() {
        return [this](zub::TZubUser& User, int32_t DayOfYear, int32_t DayOfWeek,
                      std::vector<std::string>& Out) {
            Asked.emplace_back(User.Username, DayOfYear, DayOfWeek);
            const auto found = Lines.find({User.Username, DayOfYear});
            if (found == Lines.end())
                return false;
            Out = found->second;
            return true;
        };
    }
};

class UsageReportText : public testing::Test {
  protected:
    // Users are added in this order, and the totals list them in the same order.
    void AddUsers(std::initializer_list<const char*> Names) {
        for (const char* name : Names)
            users.Add().Username = name;
    }
    // A fixed English (US) locale, so the weekday and month names in the expected text do not
    // depend on the machine.
    std::string Build(const zub::LocalTime& Now) {
        return BuildUsageReport(users, prefs, Now, usage.Lookup(), english);
    }

    zub::TZubUsers users;
    zub::TZubPrefs prefs;
    FakeUsage usage;
    const QLocale english{QLocale::English, QLocale::UnitedStates};
};

TEST_F(UsageReportText, EarlyJanuaryStopsAtNewYearAndStillAveragesOverSeven) {
    AddUsers({"alice", "bob", "averyveryverylongusername"});
    // 90 + 10 = 100 minutes, written as 01:40.
    usage.Lines[{"alice", 3}] = {"PC1=90", "PC2=10"};
    // 25 characters is longer than the 20-character name field. The name is not cut; it pushes the
    // rest of the line right and keeps the three spaces after it.
    usage.Lines[{"averyveryverylongusername", 1}] = {"LAPTOP=4"};
    // No user line appears under Tuesday, but bob still appears in the totals with 00:00, as every
    // user does.
    usage.Lines[{"bob", 2}] = {};  // listed, but empty: no line

    EXPECT_EQ(
        Build(At(2024, 1, 3)),
        Crlf({kRule,
              "TIME USAGE REPORT - KESTROVA 1.0.0 ",
              kRule,
              "",
              "WEDNESDAY, JANUARY 3, 2024",
              "",
              "  USER: alice                  TIME USAGE:  01:40    ",
              "",
              kRule,
              "",
              "TUESDAY, JANUARY 2, 2024",
              "",
              "",
              kRule,
              "",
              "MONDAY, JANUARY 1, 2024",
              "",
              "  USER: averyveryverylongusername   TIME USAGE:  00:04    ",
              "",
              kRule,
              "",
              "TOTAL TIME USAGE THIS WEEK",
              "",
              "  USER: alice                  TIME USAGE:  01:40     AVERAGE PER DAY:  00:14    ",
              "  USER: bob                    TIME USAGE:  00:00     AVERAGE PER DAY:  00:00    ",
              "  USER: averyveryverylongusername   TIME USAGE:  00:04     AVERAGE PER DAY:  00:01 "
              "   ",
              "",
              kRule}));
    // Building the report also stores each user's week total, in minutes, on the user.
    EXPECT_EQ(users.GetItem(0).WeekTimeUsage, 100);
    EXPECT_EQ(users.GetItem(1).WeekTimeUsage, 0);
    EXPECT_EQ(users.GetItem(2).WeekTimeUsage, 4);
    // Each day is asked once per user with its own weekday, newest first.
    EXPECT_EQ(usage.Asked.size(), 9u);
    EXPECT_EQ(usage.Asked.front(), std::make_tuple(std::string("alice"), 3, 3));
    EXPECT_EQ(usage.Asked.back(), std::make_tuple(std::string("averyveryverylongusername"), 1, 1));
}

// Per-computer lines add an indented line for each computer, with its name padded to 14 characters
// and its own minutes, under each user's daily total.
TEST_F(UsageReportText, PerComputerLinesAndAFullWeekAcrossTheWeekdayWrap) {
    prefs.RptTimeUsagePerComputer = true;
    AddUsers({"kim", "lee"});
    // Sunday 9 June 2024, day 161: the week goes back to Monday 3 June, day 155.
    usage.Lines[{"kim", 161}] = {"DESK=30", "ATTIC=a=5", "HALL=12x"};
    usage.Lines[{"kim", 155}] = {"DESK=45"};
    // Day 158 is Thursday 6 June, index 3 of the newest-first list; 600 minutes is 10:00.
    usage.Lines[{"lee", 158}] = {"PC-WITH-A-LONG-NAME=600"};

    std::vector<std::string> expected{kRule, "TIME USAGE REPORT - KESTROVA 1.0.0 ", kRule};
    const std::vector<std::string> days{"SUNDAY, JUNE 9, 2024",    "SATURDAY, JUNE 8, 2024",
                                        "FRIDAY, JUNE 7, 2024",    "THURSDAY, JUNE 6, 2024",
                                        "WEDNESDAY, JUNE 5, 2024", "TUESDAY, JUNE 4, 2024",
                                        "MONDAY, JUNE 3, 2024"};
    // The days run from Sunday (k = 0) back to Monday (k = 6). Only days with usage get a user
    // block before the rule.
    for (size_t k = 0; k < days.size(); ++k) {
        expected.insert(expected.end(), {"", days[k], ""});
        if (k == 0)
            // Minutes that do not read as a whole number count as 0; the name ends at the first
            // "=".
            expected.insert(expected.end(),
                            {"  USER: kim                    TIME USAGE:  00:30    ",
                             "    Computer: DESK             Time usage:  00:30    ",
                             "    Computer: ATTIC            Time usage:  00:00    ",
                             "    Computer: HALL             Time usage:  00:00    ", ""});
        if (k == 3)
            expected.insert(expected.end(),
                            {"  USER: lee                    TIME USAGE:  10:00    ",
                             "    Computer: PC-WITH-A-LONG-NAME   Time usage:  10:00    ", ""});
        if (k == 6)
            expected.insert(expected.end(),
                            {"  USER: kim                    TIME USAGE:  00:45    ",
                             "    Computer: DESK             Time usage:  00:45    ", ""});
        expected.push_back(kRule);
    }
    // kim has 30 + 45 = 75 minutes (01:15), and 75 / 7 = 10.7 rounds to 00:11. lee has 600
    // minutes, and 600 / 7 = 85.7 rounds to 86, which is 01:26.
    expected.insert(
        expected.end(),
        {"", "TOTAL TIME USAGE THIS WEEK", "",
         "  USER: kim                    TIME USAGE:  01:15     AVERAGE PER DAY:  00:11    ",
         "  USER: lee                    TIME USAGE:  10:00     AVERAGE PER DAY:  01:26    ", "",
         kRule});
    EXPECT_EQ(Build(At(2024, 6, 9)), Crlf(expected));

    // Weekday times 1000 plus the day of the year packs each of kim's questions into one number.
    // 7161 is Sunday, day 161, down to 1155, Monday, day 155.
    std::vector<int32_t> weekdays;
    for (const auto& [user, day, weekday] : usage.Asked)
        if (user == "kim")
            weekdays.push_back(weekday * 1000 + day);
    EXPECT_EQ(weekdays, (std::vector<int32_t>{7161, 6160, 5159, 4158, 3157, 2156, 1155}));
}

// New Year's Day 2025 is the whole week, and with no users the totals section holds only its blank
// lines.
TEST_F(UsageReportText, NewYearsDayAloneAndNobodyAtAll) {
    EXPECT_EQ(Build(At(2025, 1, 1)), Crlf({kRule, "TIME USAGE REPORT - KESTROVA 1.0.0 ", kRule, "",
                                           "WEDNESDAY, JANUARY 1, 2025", "", "", kRule, "",
                                           "TOTAL TIME USAGE THIS WEEK", "", "", kRule}));
    // With per-computer lines on, an empty day has one blank line fewer after its date; the totals
    // keep theirs.
    prefs.RptTimeUsagePerComputer = true;
    EXPECT_EQ(Build(At(2025, 1, 1)), Crlf({kRule, "TIME USAGE REPORT - KESTROVA 1.0.0 ", kRule, "",
                                           "WEDNESDAY, JANUARY 1, 2025", "", kRule, "",
                                           "TOTAL TIME USAGE THIS WEEK", "", "", kRule}));
}

TEST_F(UsageReportText, AveragesRoundToTheNearestMinuteAndOnlyAsciiLettersAreUpperCased) {
    AddUsers({"u"});
    const std::vector<std::pair<int32_t, std::string>> cases{
        {100, " 00:14"}, {4, " 00:01"}, {3, " 00:00"}, {10, " 00:01"}, {11, " 00:02"}};
    for (const auto& [minutes, average] : cases) {
        // The same day is overwritten on each round, so each report holds only that one count.
        usage.Lines[{"u", 10}] = {"PC=" + std::to_string(minutes)};
        const std::string text = Build(At(2024, 1, 10));
        EXPECT_NE(text.find("AVERAGE PER DAY: " + average), std::string::npos) << minutes;
    }
    // Accented letters of the long date stay as the locale writes them.
    const std::string french = BuildUsageReport(users, prefs, At(2024, 2, 1), usage.Lookup(),
                                                QLocale(QLocale::French, QLocale::France));
    // Upper-casing changes only ASCII letters, so the accented letter stays lower case inside the
    // upper-cased month.
    EXPECT_NE(french.find("\r\nJEUDI 1 FéVRIER 2024\r\n"), std::string::npos) << french;
}

// Names are UTF-8: a field is as wide as its characters, whatever their bytes.
TEST_F(UsageReportText, FieldsArePaddedByCharactersNotBytes) {
    prefs.RptTimeUsagePerComputer = true;
    AddUsers({"J\u00f6rg", "\u00c5sa-\u00d8ystein", "\u5f20\u4f1f", "plain"});
    usage.Lines[{"J\u00f6rg", 10}] = {"B\u00fcro-PC=30"};
    usage.Lines[{"\u5f20\u4f1f", 10}] = {"\u00e9t\u00e9=5"};
    const std::string text = Build(At(2024, 1, 10));
    const std::string lines[] = {
        "  USER: J\u00f6rg                   TIME USAGE:  00:30    ",
        "    Computer: B\u00fcro-PC          Time usage:  00:30    ",
        "  USER: \u5f20\u4f1f                     TIME USAGE:  00:05    ",
        "    Computer: \u00e9t\u00e9              Time usage:  00:05    ",
        "  USER: \u00c5sa-\u00d8ystein            TIME USAGE:  00:00     AVERAGE PER DAY:  "
        "00:00    ",
        "  USER: plain                  TIME USAGE:  00:00     AVERAGE PER DAY:  00:00    ",
    };
    // CR LF on both sides makes each expected string match only a whole line.
    for (const std::string& line : lines)
        EXPECT_NE(text.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << text;
}

// TEMP is used when it is set and not empty, then TMPDIR, and /tmp when both are empty.
TEST(UsageReportFile, FolderAndName) {
    {
        ScopedEnv temp("TEMP", "/var/one");
        ScopedEnv tmpdir("TMPDIR", "/var/two");
        EXPECT_EQ(ReportFolder(), "/var/one");
    }
    {
        ScopedEnv temp("TEMP", "");
        ScopedEnv tmpdir("TMPDIR", "/var/two");
        EXPECT_EQ(ReportFolder(), "/var/two");
    }
    {
        ScopedEnv temp("TEMP", "");
        ScopedEnv tmpdir("TMPDIR", "");
        EXPECT_EQ(ReportFolder(), "/tmp");
    }
    // The name carries the date and the time to the minute, both zero-padded: 9:05 becomes 0905.
    EXPECT_EQ(ReportFileName(At(2024, 1, 3, 9, 5)), "ZUB_Report_20240103_0905.txt");
    EXPECT_EQ(ReportFileName(At(2024, 12, 31, 23, 59)), "ZUB_Report_20241231_2359.txt");
}

TEST(UsageReportFile, ASecondReportOfTheMinuteReplacesTheFirstThroughANewPrivateFile) {
    TempDir dir;
    std::string path, error;
    // On success the full path of the written file is returned through path.
    ASSERT_EQ(WriteReportFile(dir.Path(), "R.txt", "first\r\n", path, error), TReportWrite::Written)
        << error;
    EXPECT_EQ(path, dir.File("R.txt"));
    // The inode is kept so the second write can be told apart from a rewrite in place.
    struct stat first {};
    ASSERT_EQ(::stat(path.c_str(), &first), 0);

    ASSERT_EQ(WriteReportFile(dir.Path(), "R.txt", "second\r\n", path, error),
              TReportWrite::Written);
    EXPECT_EQ(ReadFile(path), "second\r\n");
    struct stat second {};
    ASSERT_EQ(::stat(path.c_str(), &second), 0);
    EXPECT_NE(first.st_ino, second.st_ino);  // a new file, not the old one rewritten
    // Only the owner may read and write the report.
    EXPECT_EQ(second.st_mode & 07777, 0600u);
    // Nothing but the report is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// A symlink already sits at the report's name and points to another file. The write replaces the
// link with a regular file and leaves the target's content untouched.
TEST(UsageReportFile, APlantedSymlinkIsReplacedNotWrittenThrough) {
    TempDir dir;
    const std::string victim = dir.File("victim");
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, dir.File("R.txt"));
    std::string path, error;
    ASSERT_EQ(WriteReportFile(dir.Path(), "R.txt", "report", path, error), TReportWrite::Written);
    EXPECT_EQ(ReadFile(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(ReadFile(path), "report");
}

TEST(UsageReportFile, AMissingFolderAndAnUnusableNameAreFailures) {
    TempDir dir;
    std::string path, error;
    // Both a missing folder and a regular file given as the folder count as no folder.
    EXPECT_EQ(WriteReportFile(dir.File("none"), "R.txt", "x", path, error), TReportWrite::NoFolder);
    std::ofstream(dir.File("plain")) << "";
    EXPECT_EQ(WriteReportFile(dir.File("plain"), "R.txt", "x", path, error),
              TReportWrite::NoFolder);
    fs::create_directory(dir.File("R.txt"));
    // A directory holding the report's name cannot be replaced, and the failure comes with an
    // error text.
    EXPECT_EQ(WriteReportFile(dir.Path(), "R.txt", "x", path, error), TReportWrite::CannotCreate);
    EXPECT_FALSE(error.empty());
    // The failed attempt leaves no file of its own: only "plain" and the folder are there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

// The command against a real hive: usage stored the way the service stores it.
class UsageReportHive : public testing::Test {
  protected:
    // Members are built in declaration order: the temp dir first, then the stores in it, then TEMP
    // pointing at it, so reports are written into the same temp dir.
    UsageReportHive() : stores(dir), temp("TEMP", dir.Path()) {
        clock.SetLocal(2025, 6, 2, 14, 7);  // Monday, day 153
        users.Add().Username = "alice";
    }

    // Usage is written per weekday slot, with the day of the year beside it. The day of the year
    // decides whether a slot belongs to the current week. The ASSERTs end only this helper when
    // they fail.
    void PutUsage(const std::string& Computer, const char* Weekday, int32_t Minutes,
                  int32_t DayOfYear) {
        zub::registry::Registry reg;
        ASSERT_TRUE(
            reg.OpenKey(std::string(zub::UsersKeyPath) + "alice\\Computers\\" + Computer, true));
        ASSERT_TRUE(reg.WriteInteger(std::string("TimeUsage") + Weekday, Minutes));
        ASSERT_TRUE(reg.WriteInteger(std::string("DayOfYear") + Weekday, DayOfYear));
        ASSERT_TRUE(reg.CloseKey());
    }

    TempDir dir;
    zub::test::ScopedStores stores;
    ScopedEnv temp;
    zub::FakeClock clock;
    zub::TZubUsers users;
    zub::TZubPrefs prefs;
    TMessageDlgRecorder boxes;
};

class UsageReportCommand : public UsageReportHive {
  protected:
    TShellOpenRecorder shell;
};

// Monday is day 153: 50 + 25 = 75 minutes (01:15). Sunday counts only PC1's 20, since PC2's slot
// is from day 145. The week total is 95 (01:35), and 95 / 7 = 13.6 rounds to 00:14.
TEST_F(UsageReportCommand, WritesTheStoredUsageAndOpensTheFile) {
    PutUsage("PC1", "Mon", 50, 153);
    PutUsage("PC2", "Mon", 25, 153);
    PutUsage("PC1", "Sun", 20, 152);
    PutUsage("PC2", "Sun", 99, 145);  // a Sunday of an earlier week
    const std::string path = RunUsageReport(nullptr, users, prefs, clock);
    // The name comes from the fake clock, 2 June 2025 at 14:07, and the folder comes from TEMP,
    // which is the temp dir.
    EXPECT_EQ(path, dir.File("ZUB_Report_20250602_1407.txt"));
    EXPECT_TRUE(boxes.Boxes().empty());
    ASSERT_EQ(shell.Opened().size(), 1u);
    EXPECT_EQ(shell.Opened()[0].toLocalFile().toStdString(), path);
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("  USER: alice                  TIME USAGE:  01:15    \r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  USER: alice                  TIME USAGE:  00:20    \r\n"),
              std::string::npos);
    EXPECT_NE(text.find("TIME USAGE:  01:35     AVERAGE PER DAY:  00:14    \r\n"),
              std::string::npos);
    EXPECT_EQ(users.GetItem(0).WeekTimeUsage, 95);
}

// While the network computer cannot be reached the report lists what this computer's copy holds:
// its own minutes and the other computers' last-known ones.
TEST_F(UsageReportCommand, AnUnreachableNetworkComputerReportsThisComputersCopy) {
    PutUsage("laptop", "Mon", 50, 153);
    PutUsage("testhost", "Mon", 25, 153);
    PutUsage("laptop", "Sun", 20, 152);
    // The network computer's port is refused. Failures are forgotten before and after, so the
    // earlier state does not decide the report and this failure does not reach later tests.
    zub::test::ClosedPort closed;
    ScopedEnv port("PGPORT", closed.Port());
    zub::registry::pg::ForgetFailures();
    prefs.UseRemoteRegistry = true;
    prefs.RemoteRegistry = "127.0.0.1";
    prefs.RptTimeUsagePerComputer = true;
    const std::string text = ReadFile(RunUsageReport(nullptr, users, prefs, clock));
    zub::registry::pg::ForgetFailures();
    EXPECT_NE(text.find("  USER: alice                  TIME USAGE:  01:15    \r\n"
                        "    Computer: laptop           Time usage:  00:50    \r\n"
                        "    Computer: testhost         Time usage:  00:25    \r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    Computer: laptop           Time usage:  00:20    \r\n"),
              std::string::npos);
    EXPECT_EQ(users.GetItem(0).WeekTimeUsage, 95);
}

TEST_F(UsageReportCommand, FailuresShowTheirBoxes) {
    // The desktop refuses to open the file; the report stays written and only a warning follows.
    shell.Answer(false);
    const std::string path = RunUsageReport(nullptr, users, prefs, clock);
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(fs::exists(path));  // a report the desktop cannot show stays
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, "Cannot open report file.");
    EXPECT_EQ(boxes.Boxes()[0].Type, TMsgDlgType::mtWarning);
    boxes.Clear();

    {
        // TEMP names a folder that does not exist: nothing is written, the result is empty, and an
        // error box follows.
        ScopedEnv missing("TEMP", dir.File("gone"));
        EXPECT_EQ(RunUsageReport(nullptr, users, prefs, clock), "");
    }
    fs::remove(path);
    // The clock has not moved, so the next report would take the same name, which a folder now
    // holds.
    fs::create_directory(path);  // the report's name is taken by a folder
    EXPECT_EQ(RunUsageReport(nullptr, users, prefs, clock), "");
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].Text, "Could not find Windows temp folder.");
    EXPECT_EQ(boxes.Boxes()[0].Type, TMsgDlgType::mtError);
    EXPECT_EQ(boxes.Boxes()[1].Text, "Could not create report file in Windows temp folder.");
    EXPECT_EQ(boxes.Boxes()[1].Type, TMsgDlgType::mtError);
    EXPECT_EQ(shell.Opened().size(), 1u);  // only the first report was handed to the desktop
}

// The report opens as the account that started the manager, and as root for another account it is
// that account's private file, so that its viewer can read it.
class UsageReportOpener : public UsageReportHive {
  protected:
    void ExpectOpenedAs(uid_t Account, zub::test::StandInOpener::Mode Mode, bool Warned) {
        boxes.Clear();
        TRealOpener opener(Account);
        opener.StandIn.SetMode(Mode);
        ScopedEnv shared("TEMP", opener.StandIn.Folder());
        const std::string path = RunUsageReport(nullptr, users, prefs, clock);
        ASSERT_TRUE(opener.Settle());
        ASSERT_FALSE(path.empty());
        const auto runs = opener.StandIn.Runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0]["uid"], std::to_string(Account));
        EXPECT_EQ(runs[0]["arg"], path);
        // The report begins with the dash rule, so reading it shows that the viewer's account
        // could open the file.
        EXPECT_EQ(runs[0]["content"], "---") << "the viewer's account reads the report";
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, Account);
        const passwd* pw = getpwuid(Account);
        ASSERT_TRUE(pw);
        // The group is checked only when the report was handed to another account.
        if (Account != geteuid()) {
            EXPECT_EQ(st.st_gid, pw->pw_gid);
        }
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (Warned) {
            ASSERT_EQ(boxes.Boxes().size(), 1u);
            EXPECT_EQ(boxes.Boxes()[0].Text, "Cannot open report file.");
            EXPECT_EQ(boxes.Boxes()[0].Type, TMsgDlgType::mtWarning);
        } else {
            EXPECT_TRUE(boxes.Boxes().empty());
        }
    }
};

TEST_F(UsageReportOpener, TheViewersFailureIsTheWarning) {
    using Mode = zub::test::StandInOpener::Mode;
    // A successful viewer gives no box; a failing viewer gives the warning alone, and the file is
    // still written.
    for (const auto& [mode, warned] : {std::pair{Mode::Succeed, false}, {Mode::Fail, true}}) {
        SCOPED_TRACE(warned);
        ExpectOpenedAs(geteuid(), mode, warned);
    }
}

TEST_F(UsageReportOpener, AsRootTheReportIsTheFileOfTheAccountThatStartedTheManager) {
    // Switching to another account needs root and an account named nobody; without them the test
    // is skipped.
    if (geteuid() != 0 || !getpwuid(zub::test::kNobody))
        GTEST_SKIP() << "needs root and the account nobody";
    ExpectOpenedAs(zub::test::kNobody, zub::test::StandInOpener::Mode::Succeed, false);
}

}  // namespace
