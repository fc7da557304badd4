// The log command: the service's log folder, the missing and unreadable log, and the opening.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "manager/HH.h"
#include "manager/LogViewer.h"
#include "manager/MessageDlg.h"
#include "manager/tests/ShellOpenTesting.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using zub::test::ScopedEnv;
using zub::test::TempDir;

class LogViewer : public testing::Test {
  protected:
    LogViewer() : programFiles("PROGRAMFILES", dir.Path()) {}

    std::string LogFile() const { return dir.File("ZUB/ZUBevents.log"); }
    void WriteLog() {
        fs::create_directories(dir.File("ZUB"));
        std::ofstream(LogFile()) << "2025-06-02 12:00:00 Service started\r\n";
    }

    TempDir dir;
    ScopedEnv programFiles;
    TMessageDlgRecorder boxes;
    TShellOpenRecorder shell;
};

TEST_F(LogViewer, OpensTheLogWhereTheServiceWritesIt) {
    EXPECT_EQ(ServiceLogPath().toStdString(), LogFile());
    WriteLog();
    ViewServiceLog();
    EXPECT_TRUE(boxes.Boxes().empty());
    ASSERT_EQ(shell.Opened().size(), 1u);
    EXPECT_EQ(shell.Opened()[0].toLocalFile().toStdString(), LogFile());

    shell.Answer(false);
    ViewServiceLog();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, "Cannot open logfile.");
    EXPECT_EQ(boxes.Boxes()[0].Type, TMsgDlgType::mtWarning);
}

TEST_F(LogViewer, NoLogYetIsToldAndNothingOpens) {
    ViewServiceLog();                   // not even the folder
    fs::create_directories(LogFile());  // a folder where the log belongs is no log either
    ViewServiceLog();
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    for (const auto& box : boxes.Boxes()) {
        EXPECT_EQ(box.Text, "Logfile does not exist (yet).");
        EXPECT_EQ(box.Type, TMsgDlgType::mtInformation);
        EXPECT_EQ(box.Buttons, TMsgDlgButtons::mbOK);
    }
    EXPECT_TRUE(shell.Opened().empty());
}

TEST_F(LogViewer, AnUnreadableLogIsReportedAndNotOpened) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    WriteLog();
    fs::permissions(LogFile(), fs::perms::none);
    ViewServiceLog();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, "Cannot open logfile.");
    EXPECT_TRUE(shell.Opened().empty());
}

// The log's viewer runs as the account that started the manager: its failure is the warning.
TEST(LogViewerOpener, TheRealOpenerOpensTheLogOrItsFailureIsTheWarning) {
    TempDir dir;
    ScopedEnv programFiles("PROGRAMFILES", dir.Path());
    fs::create_directories(dir.File("ZUB"));
    std::ofstream(dir.File("ZUB/ZUBevents.log")) << "2025-06-02 12:00:00 Service started\r\n";
    TMessageDlgRecorder boxes;
    TRealOpener opener;
    using Mode = zub::test::StandInOpener::Mode;
    const auto runs = opener.EachMode({Mode::Succeed, Mode::Fail}, [] { ViewServiceLog(); });
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["arg"], dir.File("ZUB/ZUBevents.log"));
    EXPECT_EQ(runs[0]["content"], "202");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, "Cannot open logfile.");
    EXPECT_EQ(boxes.Boxes()[0].Type, TMsgDlgType::mtWarning);
}

TEST_F(LogViewer, AnEmptyLogFolderSettingMeansNoLogAndNoBox) {
    ScopedEnv none("PROGRAMFILES", "");
    EXPECT_TRUE(ServiceLogPath().isEmpty());
    ViewServiceLog();
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_TRUE(shell.Opened().empty());
}

}  // namespace
