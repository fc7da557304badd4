// Who opens documents and with what environment: the account from PKEXEC_UID, SUDO_UID or the
// real uid, the fresh environment of another account, and the search for xdg-open.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "platform/shellopen/Opener.h"
#include "platform/shellopen/tests/StandInOpener.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using zub::shellopen::Account;
using zub::shellopen::Environment;
using zub::shellopen::FindOnPath;
using zub::shellopen::LookUpAccount;
using zub::shellopen::OpenerAccount;
using zub::shellopen::OpenerEnvironment;
using zub::test::kNobody;
using zub::test::TempDir;

// A uid that no account has.
uid_t UnusedUid() {
    // Walks up from a high uid to the first one with no password entry, giving text that parses as
    // a uid but names no account.
    uid_t uid = 3999999;
    while (getpwuid(uid))
        ++uid;
    return uid;
}

// An entry without '=' counts as a name of its own here.
std::set<std::string> Names(const Environment& env) {
    std::set<std::string> names;
    for (const std::string& entry : env.Entries())
        names.insert(entry.substr(0, entry.find('=')));
    return names;
}

TEST(OpenerAccount, ThePkexecThenTheSudoThenTheRealUidAndNeverRootForABadValue) {
    if (!getpwuid(kNobody))
        GTEST_SKIP() << "no account nobody";
    const uid_t me = getuid();
    const std::string unused = std::to_string(UnusedUid());
    struct Case {
        std::vector<std::string> env;
        uid_t realUid;
        std::optional<uid_t> expected;
    };
    // PKEXEC_UID wins even when listed after SUDO_UID=0; PKEXEC_UID=0 with the real uid nobody
    // gives root, because the variable decides, not the real uid.
    const Case cases[] = {
        {{}, me, me},
        {{"PKEXEC_UID=65534"}, me, kNobody},
        {{"SUDO_UID=65534"}, me, kNobody},
        {{"SUDO_UID=0", "PKEXEC_UID=65534"}, me, kNobody},
        {{"PKEXEC_UID=0"}, kNobody, 0},  // root itself started it
        {{"PKEXEC_UID="}, me, std::nullopt},
        {{"PKEXEC_UID=nobody"}, me, std::nullopt},
        {{"PKEXEC_UID=-1"}, me, std::nullopt},
        {{"PKEXEC_UID=+65534"}, me, std::nullopt},
        {{"PKEXEC_UID= 65534"}, me, std::nullopt},
        {{"PKEXEC_UID=65534 "}, me, std::nullopt},
        {{"PKEXEC_UID=4294967295"}, me, std::nullopt},
        {{"PKEXEC_UID=18446744073709551616"}, me, std::nullopt},
        {{"PKEXEC_UID=" + unused}, me, std::nullopt},
        {{"SUDO_UID=" + unused}, me, std::nullopt},
        // A bad PKEXEC_UID is no opener: SUDO_UID does not stand in for it.
        {{"PKEXEC_UID=x", "SUDO_UID=65534"}, me, std::nullopt},
        {{}, UnusedUid(), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Account> account = OpenerAccount(Environment(c.env), c.realUid);
        // Cases with several entries are labelled by their first one only.
        const std::string label = c.env.empty() ? "real uid" : c.env.front();
        // ASSERT ends the loop at the first mismatch, so the dereference below only runs when both
        // sides have a value.
        ASSERT_EQ(account.has_value(), c.expected.has_value()) << label;
        if (account) {
            EXPECT_EQ(account->uid, *c.expected) << label;
        }
    }
}

TEST(OpenerAccount, CarriesTheAccountsNameHomeShellAndGroups) {
    const passwd* pw = getpwuid(kNobody);
    if (!pw)
        GTEST_SKIP() << "no account nobody";
    // Copied at once, since getpwuid's record may be overwritten by later lookups.
    const std::string name = pw->pw_name, home = pw->pw_dir, shell = pw->pw_shell;
    const gid_t gid = pw->pw_gid;
    const std::optional<Account> account = LookUpAccount(kNobody);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->name, name);
    EXPECT_EQ(account->home, home);
    EXPECT_EQ(account->shell, shell);
    EXPECT_EQ(account->gid, gid);
    // The call with count 0 fails and reports the needed size; the second call fills it.
    int count = 0;
    getgrouplist(name.c_str(), gid, nullptr, &count);
    std::vector<gid_t> groups(count);
    ASSERT_GE(getgrouplist(name.c_str(), gid, groups.data(), &count), 0);
    // Compared as sets, since the order of groups is not fixed.
    EXPECT_EQ(std::set<gid_t>(account->groups.begin(), account->groups.end()),
              std::set<gid_t>(groups.begin(), groups.end()));
    EXPECT_NE(std::find(account->groups.begin(), account->groups.end(), gid),
              account->groups.end());
}

TEST(OpenerEnvironment, TheOwnAccountKeepsTheEnvironmentAsItIs) {
    const std::optional<Account> me = LookUpAccount(getuid());
    ASSERT_TRUE(me);
    const Environment env({"HOME=/somewhere", "LD_PRELOAD=x.so", "ZUB_SHELLOPEN_MARKER=1"});
    // With ownUid equal to the account's uid, even LD_PRELOAD and the marker survive unchanged.
    EXPECT_EQ(OpenerEnvironment(*me, env, getuid()).Entries(), env.Entries());
}

// Another account gets its own HOME and names, the session's display and locale, its own runtime
// folder and bus, and nothing else of the program's environment.
TEST(OpenerEnvironment, AnotherAccountGetsAFreshOne) {
    TempDir dir;
    const uid_t me = getuid();
    Account other;
    // Giving the account the test's uid makes the runtime folder the test creates count as its
    // own; program, me + 1, differs, so a fresh environment is built.
    other.uid = me;  // the folders a test makes are its own account's
    other.name = "kid";
    other.home = "/home/kid";
    other.shell = "/bin/bash";
    const uid_t program = me + 1;

    // Besides the variables that carry over, env holds ones that must be dropped: root's HOME, bus
    // and runtime folder, LD_PRELOAD, PKEXEC_UID, the marker, "LCX" (no LC_ prefix) and "NOEQUALS"
    // (no '=').
    const Environment env({"HOME=/root",
                           "USER=root",
                           "LOGNAME=root",
                           "SHELL=/bin/zsh",
                           "PATH=/opt/bin:/usr/bin",
                           "DISPLAY=:5",
                           "XAUTHORITY=/run/user/1000/xauth",
                           "WAYLAND_DISPLAY=wayland-0",
                           "LANG=de_DE.UTF-8",
                           "LANGUAGE=de",
                           "LC_TIME=en_GB.UTF-8",
                           "LC_ALL=de_DE.UTF-8",
                           "XDG_CURRENT_DESKTOP=GNOME",
                           "XDG_SESSION_TYPE=x11",
                           "DESKTOP_SESSION=gnome",
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus",
                           "XDG_RUNTIME_DIR=/run/user/0",
                           "LD_PRELOAD=/tmp/evil.so",
                           "PKEXEC_UID=1000",
                           "ZUB_SHELLOPEN_MARKER=1",
                           "LCX=1",
                           "NOEQUALS"});

    // dir serves as the runtime root, so the account's folder is dir/<me>.
    const std::string runtime = dir.File(std::to_string(me));
    struct Case {
        const char* label;
        std::function<void()> prepare;
        bool runtimeDir, bus;
    };
    // The cases run in order and each prepare builds on the previous state: no folder, then an
    // empty folder, then a plain file named bus, then a socket in its place.
    int busFd = -1;
    const Case cases[] = {
        {"no runtime folder", [] {}, false, false},
        {"a folder without the bus", [&] { fs::create_directory(runtime); }, true, false},
        {"a plain file for the bus", [&] { std::ofstream(runtime + "/bus") << ""; }, true, false},
        {"the bus socket",
         [&] {
             // bind fails on an existing path, so the plain file is removed first.
             fs::remove(runtime + "/bus");
             busFd = zub::test::BindUnixSocket(runtime + "/bus");
             ASSERT_GE(busFd, 0);
         },
         true, true},
    };
    for (const Case& c : cases) {
        c.prepare();
        const Environment fresh = OpenerEnvironment(other, env, program, dir.Path());
        std::set<std::string> expected{"HOME",
                                       "USER",
                                       "LOGNAME",
                                       "SHELL",
                                       "PATH",
                                       "DISPLAY",
                                       "XAUTHORITY",
                                       "WAYLAND_DISPLAY",
                                       "LANG",
                                       "LANGUAGE",
                                       "LC_TIME",
                                       "LC_ALL",
                                       "XDG_CURRENT_DESKTOP",
                                       "XDG_SESSION_TYPE",
                                       "DESKTOP_SESSION"};
        if (c.runtimeDir)
            expected.insert("XDG_RUNTIME_DIR");
        if (c.bus)
            expected.insert("DBUS_SESSION_BUS_ADDRESS");
        EXPECT_EQ(Names(fresh), expected) << c.label;
        EXPECT_EQ(fresh.Get("HOME"), "/home/kid");
        EXPECT_EQ(fresh.Get("USER"), "kid");
        EXPECT_EQ(fresh.Get("LOGNAME"), "kid");
        EXPECT_EQ(fresh.Get("SHELL"), "/bin/bash");
        // PATH is taken from env, not replaced by kDefaultPath.
        EXPECT_EQ(fresh.Get("PATH"), "/opt/bin:/usr/bin");
        EXPECT_EQ(fresh.Get("DISPLAY"), ":5");
        EXPECT_EQ(fresh.Get("LC_TIME"), "en_GB.UTF-8");
        if (c.runtimeDir) {
            EXPECT_EQ(fresh.Get("XDG_RUNTIME_DIR"), runtime) << c.label;
        }
        if (c.bus) {
            EXPECT_EQ(fresh.Get("DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + runtime + "/bus");
        }
    }
    // The socket file stays in dir and goes with it.
    close(busFd);

    // A runtime folder that is not the account's own is not used, nor is a missing PATH.
    Account stranger = other;
    // The folder for me + 1 is created by the test and so owned by me, not by stranger; it must be
    // ignored. program + 1 keeps the program's uid different from stranger's.
    stranger.uid = me + 1;
    fs::create_directory(dir.File(std::to_string(stranger.uid)));
    const Environment bare({"DISPLAY=:5"});
    const Environment fresh = OpenerEnvironment(stranger, bare, program + 1, dir.Path());
    EXPECT_EQ(Names(fresh),
              (std::set<std::string>{"HOME", "USER", "LOGNAME", "SHELL", "PATH", "DISPLAY"}));
    // bare sets no PATH, so the default applies.
    EXPECT_EQ(fresh.Get("PATH"), zub::shellopen::kDefaultPath);
}

TEST(FindOnPath, TakesTheFirstExecutableFileOfAnAbsoluteFolder) {
    TempDir dir;
    const auto make = [&](const std::string& folder, bool executable) {
        fs::create_directories(dir.File(folder));
        const std::string file = dir.File(folder + "/xdg-open");
        std::ofstream(file) << "#!/bin/sh\n";
        chmod(file.c_str(), executable ? 0755 : 0644);
        return file;
    };
    make("plain", false);
    // A directory named xdg-open passes stat but is not a regular file.
    fs::create_directories(dir.File("folder/xdg-open"));
    const std::string first = make("first", true);
    const std::string second = make("second", true);
    const std::string relative = "rel";
    make(relative, true);

    // Working in dir makes "rel" resolvable, so finding rel/xdg-open would show that a relative
    // entry had been used.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    // In order: an empty entry, a relative one, a missing folder, a non-executable file, a
    // directory, then two executables; only the first executable may be chosen.
    const std::string path = ":" + relative + ":" + dir.File("none") + ":" + dir.File("plain") +
                             ":" + dir.File("folder") + ":" + dir.File("first") + ":" +
                             dir.File("second");
    EXPECT_EQ(FindOnPath("xdg-open", Environment({"PATH=" + path})), first);
    EXPECT_EQ(FindOnPath("xdg-open", Environment({"PATH=" + dir.File("second")})), second);
    EXPECT_EQ(FindOnPath("xdg-open", Environment({"PATH=" + relative})), "");
    // A set but empty PATH yields no folders, so kDefaultPath is not searched either.
    EXPECT_EQ(FindOnPath("xdg-open", Environment({"PATH="})), "");
    // Restores the working folder before dir is removed, so later tests do not run in a deleted
    // folder.
    ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
