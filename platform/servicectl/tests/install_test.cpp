/*
 * Tests switch parsing, the unit text, and installing and removing the unit in temporary folders.
 * RecordingSystemctl implements Systemctl by recording each call as one space-joined string and
 * failing the call equal to failing. This lets tests check the order of calls and the rollback
 * after a failed enable. RunInstallSwitch is driven through the unit-folder variable, so it works
 * in a temporary folder without systemctl.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/Environment.h"
#include "platform/servicectl/Switches.h"
#include "platform/servicectl/UnitInstall.h"
#include "testsupport/TempDir.h"

namespace zub::servicectl {
namespace {

class RecordingSystemctl : public Systemctl {
  public:
    // Joins args with single spaces; for example, {"enable", "ZUBService.service"} becomes "enable
    // ZUBService.service". Returns false only when the joined call equals failing.
    bool Run(const std::vector<std::string>& args) override {
        std::string call;
        for (const auto& a : args)
            call += (call.empty() ? "" : " ") + a;
        calls.push_back(call);
        return call != failing;
    }
    std::vector<std::string> calls;
    std::string failing;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Settings shared by the tests; execPath is absolute, as InstallService requires.
const UnitSettings kSettings{"ZUBService", "ZUB Service", "/usr/sbin/ZUBsvc"};

TEST(Switches, SlashOrDashAnyCase) {
    struct Case {
        const char* arg;
        bool matches;
    } cases[] = {{"/INSTALL", true},   {"-install", true},   {"/InStAlL", true}, {"INSTALL", false},
                 {"--install", false}, {"/INSTALLX", false}, {"/", false},       {"", false}};
    // The rejected cases are no prefix, a doubled dash, a longer name, a bare slash and an empty
    // argument; each fails the length or prefix check in IsSwitch.
    for (const auto& c : cases)
        EXPECT_EQ(IsSwitch(c.arg, "INSTALL"), c.matches) << c.arg;

    // Only the arguments after argv[0] count, in any letter case and with either prefix.
    const char* argv[] = {"ZUBsvc", "-Uninstall", "/silent"};
    Switches s = ParseSwitches(3, argv);
    EXPECT_FALSE(s.install);
    EXPECT_TRUE(s.uninstall);
    EXPECT_TRUE(s.silent);
    // The program's own name is never a switch.
    const char* self[] = {"/install"};
    EXPECT_FALSE(ParseSwitches(1, self).install);
}

TEST(UnitFile, NotifyServiceRunAsRootAtBootAndStartedAgainAfterAFailure) {
    // The description is verbatim, ExecStart is unquoted for a plain path, and RestartSec and
    // LimitNOFILE take the header constants.
    EXPECT_EQ(UnitFileText(kSettings),
              "[Unit]\nDescription=ZUB Service\n\n[Service]\nType=notify\n"
              "ExecStart=/usr/sbin/"
              "ZUBsvc\nUser=root\nRestart=on-failure\nRestartSec=5\nLimitNOFILE=65536\n\n"
              "[Install]\nWantedBy=multi-user.target\n");
}

TEST(UnitFile, PathWithBlanksAndPercentIsQuoted) {
    UnitSettings odd = kSettings;
    // The path holds a blank, a percent sign and a double quote, so ExecStart must be quoted, %
    // doubled and the quote escaped with a backslash.
    odd.execPath = "/opt/my dir/100%/ZUB\"svc";
    std::string text = UnitFileText(odd);
    EXPECT_NE(text.find("ExecStart=\"/opt/my dir/100%%/ZUB\\\"svc\"\n"), std::string::npos) << text;
}

TEST(Install, WritesEnablesAndRemovesInOrder) {
    test::TempDir dir;
    RecordingSystemctl systemctl;
    Outcome in = InstallService(kSettings, dir.Path(), &systemctl);
    ASSERT_TRUE(in.ok) << in.message;
    EXPECT_EQ(in.message, "Service installed successfully");
    std::string unit = dir.File("ZUBService.service");
    EXPECT_EQ(ReadFile(unit), UnitFileText(kSettings));
    struct stat st {};
    ASSERT_EQ(stat(unit.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // daemon-reload must come before enable.
    EXPECT_EQ(systemctl.calls,
              (std::vector<std::string>{"daemon-reload", "enable ZUBService.service"}));

    systemctl.calls.clear();
    Outcome out = UninstallService(kSettings, dir.Path(), &systemctl);
    ASSERT_TRUE(out.ok) << out.message;
    EXPECT_EQ(out.message, "Service uninstalled successfully");
    EXPECT_FALSE(std::filesystem::exists(unit));
    // Uninstall stops and disables the unit, then reloads after the file is removed.
    EXPECT_EQ(systemctl.calls,
              (std::vector<std::string>{"stop ZUBService.service", "disable ZUBService.service",
                                        "daemon-reload"}));
}

// Installed from a root shell with a narrow umask, the unit is still readable by everyone.
TEST(Install, UnitIsReadableWhateverTheUmask) {
    test::TempDir dir;
    // Under umask 077, open alone would create the file as 0600, and the fchmod in WriteNewFile
    // must restore 0644. The old umask is put back before any assertion can return early.
    mode_t saved = umask(077);
    Outcome in = InstallService(kSettings, dir.Path(), nullptr);
    umask(saved);
    ASSERT_TRUE(in.ok) << in.message;
    struct stat st {};
    ASSERT_EQ(stat(dir.File("ZUBService.service").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Install, TwiceOrNotInstalledFails) {
    test::TempDir dir;
    // Without systemctl only the file is touched, so a second install hits the existing file.
    ASSERT_TRUE(InstallService(kSettings, dir.Path(), nullptr).ok);
    Outcome again = InstallService(kSettings, dir.Path(), nullptr);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.message,
              "Service \"ZUB Service\" failed to install with error: \"The service is already "
              "installed.\"");
    ASSERT_TRUE(UninstallService(kSettings, dir.Path(), nullptr).ok);
    // The second uninstall finds no file and reports "not installed".
    Outcome gone = UninstallService(kSettings, dir.Path(), nullptr);
    EXPECT_FALSE(gone.ok);
    EXPECT_NE(gone.message.find("not installed"), std::string::npos);
}

TEST(Install, FailedEnableLeavesNoUnit) {
    test::TempDir dir;
    RecordingSystemctl systemctl;
    // Enable fails after daemon-reload succeeded, and the file written before it must be gone
    // again.
    systemctl.failing = "enable ZUBService.service";
    EXPECT_FALSE(InstallService(kSettings, dir.Path(), &systemctl).ok);
    EXPECT_FALSE(std::filesystem::exists(dir.File("ZUBService.service")));
}

TEST(Install, MissingFolderIsReported) {
    test::TempDir dir;
    // The folder does not exist, so open fails with ENOENT and the message carries the system's
    // error text.
    Outcome in = InstallService(kSettings, dir.File("absent"), nullptr);
    EXPECT_FALSE(in.ok);
    EXPECT_NE(in.message.find("No such file"), std::string::npos) << in.message;
}

TEST(Install, SwitchUsesMovedFolderWithoutSystemctlAndHonoursSilent) {
    test::TempDir dir;
    // The unit-folder variable points at a temporary folder, so RunInstallSwitch sees a folder
    // other than the system's and runs no systemctl.
    test::ScopedEnv unitDir(env::kUnitDirVar, dir.Path());
    std::ostringstream out, err;
    EXPECT_EQ(RunInstallSwitch(true, false, kSettings, out, err), 0);
    EXPECT_EQ(out.str(), "Service installed successfully\n");
    EXPECT_TRUE(std::filesystem::exists(dir.File("ZUBService.service")));

    std::ostringstream quietOut, quietErr;
    // The second install fails on the existing file: exit code 1, and nothing is printed because
    // silent is set.
    EXPECT_EQ(RunInstallSwitch(true, true, kSettings, quietOut, quietErr), 1);
    EXPECT_EQ(quietOut.str() + quietErr.str(), "");
    EXPECT_EQ(RunInstallSwitch(false, true, kSettings, quietOut, quietErr), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("ZUBService.service")));
}

TEST(Install, OwnExecutablePathIsThisTest) {
    std::string self = OwnExecutablePath();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self[0], '/');
    // This depends on the test binary's file name containing servicectl_install_test.
    EXPECT_NE(self.find("servicectl_install_test"), std::string::npos);
}

}  // namespace
}  // namespace zub::servicectl
