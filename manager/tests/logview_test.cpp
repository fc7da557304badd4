// The log command: the service's log folder, the missing and unreadable log, and the opening.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "manager/HH.h"
#include "manager/LogViewer.h"
#include "manager/MessageDlg.h"
#include "manager/tests/ShellOpenTesting.h"
#include "testsupport/ChildWait.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using zub::test::ScopedEnv;
using zub::test::TempDir;

// PROGRAMFILES points at a temporary folder, so the log is looked for at <dir>/ZUB/ZUBevents.log.
// The recorders capture the message boxes and the documents handed to the desktop.
class LogViewer : public testing::Test {
  protected:
    // Members are built in declaration order, so dir exists before programFiles reads its path.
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

// A recorded open that answers false stands for the desktop failing to open the log, which gives
// the warning.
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

// A missing folder and a folder in the log's place both give the same information box with only
// OK, and nothing is opened.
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

// The log's viewer runs as the account that started the manager: its failure is the warning.
TEST(LogViewerOpener, TheRealOpenerOpensTheLogOrItsFailureIsTheWarning) {
    TempDir dir;
    ScopedEnv programFiles("PROGRAMFILES", dir.Path());
    fs::create_directories(dir.File("ZUB"));
    std::ofstream(dir.File("ZUB/ZUBevents.log")) << "2025-06-02 12:00:00 Service started\r\n";
    TMessageDlgRecorder boxes;
    TRealOpener opener;
    using Mode = zub::test::StandInOpener::Mode;
    // Both modes open the same file, but only the failing run leaves a box.
    const auto runs = opener.EachMode({Mode::Succeed, Mode::Fail}, [] { ViewServiceLog(); });
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["arg"], dir.File("ZUB/ZUBevents.log"));
    EXPECT_EQ(runs[0]["content"], "202");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, "Cannot open logfile.");
    EXPECT_EQ(boxes.Boxes()[0].Type, TMsgDlgType::mtWarning);
}

// Root reads every file, so the unreadable log is the case of an ordinary account: the helper
// runs the command as nobody (or as the test's own account when that is not root) and prints
// what it showed and opened.
TEST(LogViewerAsAUser, AnUnreadableLogGivesCannotOpenLogfileAndOpensNothing) {
    const std::unique_ptr<TempDir> dir = zub::test::MakeSharedTempDir();
    fs::create_directories(dir->File("ZUB"));
    const std::string log = dir->File("ZUB/ZUBevents.log");
    std::ofstream(log) << "2025-06-02 12:00:00 Service started\r\n";
    // With no permissions, only root can still read the log.
    fs::permissions(log, fs::perms::none);
    // As root the child drops to nobody before running the helper. Otherwise it keeps the test's
    // own account, which cannot read the log either.
    const bool drop = ::geteuid() == 0;
    const uid_t account = drop ? zub::test::kNobody : ::getuid();

    const char* helperDir = std::getenv("ZUB_HELPER_DIR");
    std::string helper = std::string(helperDir ? helperDir : ".") + "/logview_helper";
    // The helper gets a new environment: the log folder, a fixed PATH, and any sanitizer options
    // passed on so that sanitizer builds behave alike.
    std::vector<std::string> envText{"PROGRAMFILES=" + dir->Path(), "PATH=/usr/bin:/bin"};
    for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(var))
            envText.push_back(std::string(var) + "=" + value);
    std::vector<char*> envp, argv{helper.data(), nullptr};
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    // O_CLOEXEC closes both pipe ends in the helper at execve. The stdout copy made by dup2 does
    // not carry the flag and stays open.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        // The order matters: setgroups and setgid need root, so they come before setuid gives it
        // up. 126 marks a failed drop and 127 a failed execve.
        if (drop &&
            (::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0))
            ::_exit(126);
        ::execve(helper.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    // Reads until end of file, meaning the helper closed stdout, or until the deadline passes or
    // poll fails.
    const auto until = std::chrono::steady_clock::now() + zub::test::kWaitDeadline;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd in{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, n);
    }
    ::close(out[0]);
    const int status = zub::test::WaitOrKill(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0) << text;
    // Only the uid line and one box are expected. No "opened" line means nothing was handed to the
    // desktop.
    EXPECT_EQ(text, "uid " + std::to_string(account) + "\nbox Cannot open logfile.\n");
}

TEST_F(LogViewer, AnEmptyLogFolderSettingMeansNoLogAndNoBox) {
    // An empty setting gives an empty log path. The command then shows nothing and opens nothing.
    ScopedEnv none("PROGRAMFILES", "");
    EXPECT_TRUE(ServiceLogPath().isEmpty());
    ViewServiceLog();
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_TRUE(shell.Opened().empty());
}

}  // namespace
