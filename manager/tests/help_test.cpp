// The help command: where the pages are found, the boxes when they are missing or cannot be shown,
// and the pages themselves.

#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <fstream>

#include "manager/HH.h"
#include "manager/MessageDlg.h"
#include "manager/tests/ShellOpenTesting.h"
#include "testsupport/TempDir.h"

namespace {

using zub::test::ScopedEnv;
using zub::test::TempDir;

// A help folder of the test's own with its start page.
class HelpPages : public testing::Test {
  protected:
    HelpPages() : help(HelpDirVar, dir.Path()) {
        std::ofstream(dir.File("ZUBHelp.html")) << "<html></html>";
    }

    TempDir dir;
    ScopedEnv help;
    TMessageDlgRecorder boxes;
};

TEST_F(HelpPages, OpensTheStartPageOfTheHelpFolder) {
    TShellOpenRecorder shell;
    ShowHelp();
    EXPECT_TRUE(boxes.Boxes().empty());
    ASSERT_EQ(shell.Opened().size(), 1u);
    EXPECT_EQ(shell.Opened()[0].toLocalFile().toStdString(), dir.File("ZUBHelp.html"));

    shell.Answer(false);
    ShowHelp();
    std::filesystem::remove(dir.File("ZUBHelp.html"));
    ShowHelp();
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].Text, "The help file 'ZUBHelp.html' could not be opened.");
    EXPECT_EQ(boxes.Boxes()[1].Text, "The help file 'ZUBHelp.html' could not be found.");
    for (const auto& box : boxes.Boxes())
        EXPECT_EQ(box.Type, TMsgDlgType::mtWarning);
    EXPECT_EQ(shell.Opened().size(), 2u);
}

// The browser's opener decides: its failure gives the warning once it has ended, and an opener
// that cannot even start gives it at once.
TEST_F(HelpPages, TheRealOpenerShowsTheStartPageOrSaysItCouldNotBeOpened) {
    TRealOpener opener;
    using Mode = zub::test::StandInOpener::Mode;
    const auto runs = opener.EachMode({Mode::Succeed, Mode::Fail}, [] { ShowHelp(); });
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& run : runs)
        EXPECT_EQ(run["arg"], dir.File("ZUBHelp.html"));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, "The help file 'ZUBHelp.html' could not be opened.");
    EXPECT_EQ(boxes.Boxes()[0].Type, TMsgDlgType::mtWarning);

    ScopedEnv noOpener("PATH", dir.Path());
    ShowHelp();
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[1].Text, "The help file 'ZUBHelp.html' could not be opened.");
}

// Without the variable the program finds the pages one folder up from itself, where the build
// tree holds them as an installed tree does.
TEST(Help, ThePagesBesideTheProgramDescribeEveryCommand) {
    ScopedEnv help(HelpDirVar, "");
    QFile page(HelpFilePath());
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << HelpFilePath().toStdString();
    const QString text = QString::fromUtf8(page.readAll());
    for (const char* command :
         {"Daily time limits...", "Detailed time usage...", "Increase bonus time...",
          "Decrease bonus time...", "Refresh user data", "Time usage report...", "Preferences...",
          "View logfile...", "About...", "Strict", "Lenient", "ZUBevents.log"})
        EXPECT_TRUE(text.contains(command)) << command;
    EXPECT_TRUE(QFile::exists(HelpFolder() + "/help.css"));
}

}  // namespace
