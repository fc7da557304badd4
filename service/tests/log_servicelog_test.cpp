/*
 * Checks ServiceLog, which writes the service's log file in a ZUB folder under the folder named by
 * the program-files variable, stamping each line from the installed clock. Open makes the folders
 * and file and appends an empty line and the start line; WriteLog appends lines by level; failures
 * go to the event log instead. The fixture points the variable at a temporary folder, fixes the
 * local time and captures event log entries.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/Environment.h"
#include "platform/journal/EventLog.h"
#include "service/ServiceLog.h"
#include "testsupport/TempDir.h"

namespace zub::service {
namespace {

namespace fs = std::filesystem;

// Day, then month, then year, then the time, as the fixture's SetLocal gives it.
const std::string kStamp = "07/03/2026 09:05:03";
// After the stamp come three blanks and the level padded to ten characters, and each line ends in
// CR LF.
const std::string kStartLine = kStamp + "   INFO      Starting ZUB Service version 1.0.0.\r\n";

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Log : public ::testing::Test {
  protected:
    Log()
        : programFiles_(env::kProgramFilesVar, dir_.Path()), useClock_(clock_), events_(captured_) {
        clock_.SetLocal(2026, 3, 7, 9, 5, 3);
    }
    std::string FileName() const { return dir_.File("ZUB/ZUBevents.log"); }
    std::vector<std::string> EventTexts() const {
        std::vector<std::string> texts;
        for (const auto& entry : captured_.Entries()) {
            EXPECT_EQ(entry.eventType, journal::EVENTLOG_WARNING_TYPE);
            EXPECT_EQ(entry.category, 0);
            EXPECT_EQ(entry.eventId, 666u);
            EXPECT_EQ(entry.source, "ZUBService");
            texts.push_back(entry.message);
        }
        return texts;
    }

    // Members are built in this order and torn down in reverse: programFiles_ uses dir_, useClock_
    // installs clock_, events_ installs captured_, and log_, built last from lock_ and prefs_,
    // goes first.
    test::TempDir dir_;
    test::ScopedEnv programFiles_;
    FakeClock clock_;
    ScopedClock useClock_;
    journal::CapturingEventLog captured_;
    journal::ScopedEventLog events_;
    std::recursive_mutex lock_;
    TZubPrefs prefs_;
    ServiceLog log_{lock_, prefs_};
};

TEST_F(Log, TheStartLeavesAnEmptyLineAndTheStartLine) {
    log_.Open();
    EXPECT_TRUE(log_.LoggingEnabled());
    EXPECT_EQ(log_.LogFileName(), FileName());
    EXPECT_EQ(Contents(FileName()), "\r\n" + kStartLine);
    // A second Open appends rather than truncates, so each start adds its own empty line and start
    // line.
    log_.Open();
    EXPECT_EQ(Contents(FileName()), "\r\n" + kStartLine + "\r\n" + kStartLine);
    EXPECT_TRUE(captured_.Entries().empty());
}

TEST_F(Log, LinesOfEveryLevelAndDebugOnlyWithDebugLogging) {
    log_.Open();
    const std::string start = Contents(FileName());
    // Debug lines are left out while UseDebugLogging is off; the flag is read at each write, so
    // setting it after Open takes effect.
    log_.WriteLog(llDebug, "hidden");
    EXPECT_EQ(Contents(FileName()), start);

    prefs_.UseDebugLogging = true;
    log_.WriteLog(llError, "Could not read user administration from the local registry.");
    log_.WriteLog(llWarning, "w");
    log_.WriteLog(llInfo, "User alice logged on.");
    // Texts are written as they stand: leading blanks and percent signs stay, and an empty text
    // still gets its line.
    log_.WriteLog(llDebug, "  100% %s");
    clock_.SetLocal(2026, 12, 31, 23, 59, 59);
    log_.WriteLog(llInfo, "");
    EXPECT_EQ(Contents(FileName()),
              start + kStamp +
                  "   ERROR     Could not read user administration from the local registry.\r\n" +
                  kStamp + "   WARNING   w\r\n" + kStamp +
                  "   INFO      User alice logged on.\r\n" + kStamp + "   DEBUG       100% %s\r\n" +
                  "31/12/2026 23:59:59   INFO      \r\n");
}

class LogModes : public Log, public ::testing::WithParamInterface<mode_t> {};

// Started from a root shell with a narrow umask, the log must still be readable by everyone (the
// manager's viewer, an administrator's tail): the folders and the file get their modes.
TEST_P(LogModes, FolderAndFileGetTheirModesWhateverTheUmask) {
    // The folder pf does not exist yet, so Open creates both folders under the umask set next.
    test::ScopedEnv programFiles(env::kProgramFilesVar, dir_.File("pf"));
    test::ScopedUmask mask(GetParam());
    log_.Open();
    ASSERT_TRUE(log_.LoggingEnabled());
    const std::string file = dir_.File("pf/ZUB/ZUBevents.log");
    EXPECT_EQ(fs::status(dir_.File("pf")).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(dir_.File("pf/ZUB")).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
    // A log moved away during the run goes on in a new file of the same mode.
    fs::rename(file, file + ".1");
    log_.WriteLog(llInfo, "after the move");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
    EXPECT_EQ(Contents(file), kStamp + "   INFO      after the move\r\n");
}

INSTANTIATE_TEST_SUITE_P(Umasks, LogModes, ::testing::Values(027, 077), [](const auto& info) {
    return info.param == 027 ? "Umask027" : "Umask077";
});

TEST_F(Log, ALogPastTheSizeLimitIsBegunAgainAtStart) {
    fs::create_directories(dir_.File("ZUB"));
    // 78125 blocks of 128 bytes are appended to; one block more and the log starts afresh.
    for (uintmax_t size : {uintmax_t{10000000}, uintmax_t{10000128}}) {
        { std::ofstream(FileName(), std::ios::trunc); }
        fs::resize_file(FileName(), size);
        log_.Open();
        if (size == 10000000) {
            // At exactly the limit the file is kept, and its size grows by the CR LF of the empty
            // line plus the start line.
            EXPECT_EQ(fs::file_size(FileName()), size + 2 + kStartLine.size());
        } else {
            // One block past the limit, the file is replaced by the note of deletion, followed by
            // the usual empty line and start line.
            EXPECT_EQ(
                Contents(FileName()),
                kStamp + "   INFO      Deleted previous logging due to file size constraints.\r\n" +
                    "\r\n" + kStartLine);
        }
    }
}

TEST_F(Log, TheFolderIsUnderProgramFilesAndAnEmptyValueMeansNoLog) {
    EXPECT_EQ(ServiceLog::LogFolder(), dir_.Path() + "/ZUB/");
    {
        test::ScopedEnv empty(env::kProgramFilesVar, "");
        // An empty variable gives an empty folder; with it, Open leaves logging off, makes nothing
        // and reports nothing.
        EXPECT_EQ(ServiceLog::LogFolder(), "");
        log_.Open();
        log_.WriteLog(llError, "lost");
    }
    EXPECT_FALSE(log_.LoggingEnabled());
    EXPECT_FALSE(fs::exists(dir_.File("ZUB")));
    EXPECT_TRUE(captured_.Entries().empty());
    unsetenv(env::kProgramFilesVar);
    EXPECT_EQ(ServiceLog::LogFolder(), "/var/log/ZUB/");
}

TEST_F(Log, FailuresAtStartGiveOneEventLogEntryAndNoLog) {
    // A folder that cannot be made: its parent is a file.
    { std::ofstream(dir_.File("file")); }
    {
        test::ScopedEnv blocked(env::kProgramFilesVar, dir_.File("file"));
        log_.Open();
    }
    EXPECT_FALSE(log_.LoggingEnabled());
    EXPECT_EQ(EventTexts(),
              std::vector<std::string>{"Error creating folder " + dir_.File("file") + "/ZUB/"});

    // A log file that cannot be opened.
    fs::create_directories(FileName());
    log_.Open();
    EXPECT_FALSE(log_.LoggingEnabled());
    // A write after a failed Open adds no event log entry, so the count stays at two.
    log_.WriteLog(llError, "lost");
    ASSERT_EQ(EventTexts().size(), 2u);
    EXPECT_EQ(EventTexts()[1], "Error accessing logfile " + FileName());
}

TEST_F(Log, OnlyTheFirstFailedWriteOfARunIsReported) {
    log_.Open();
    fs::remove(FileName());
    fs::create_directory(FileName());
    log_.WriteLog(llInfo, "one");
    log_.WriteLog(llError, "two");
    // Two failed writes give one entry, and its reason is the system's error text.
    EXPECT_EQ(EventTexts(), std::vector<std::string>{"Exception while writing to logfile " +
                                                     FileName() + ": Is a directory"});
    // Later writes are still tried, and succeed once the file can be written again.
    fs::remove(FileName());
    log_.WriteLog(llInfo, "three");
    EXPECT_EQ(Contents(FileName()), kStamp + "   INFO      three\r\n");
    // A new start reports again.
    log_.Open();
    fs::remove(FileName());
    fs::create_directory(FileName());
    log_.WriteLog(llInfo, "four");
    EXPECT_EQ(EventTexts().size(), 2u);
}

}  // namespace
}  // namespace zub::service
