#pragma once

// A real X server (Xvfb), and with it a real tray host (trayer) when asked, for the tests whose
// windows must meet a real display: modality, window properties, the tray icon. Started before
// the QApplication, which it points at the server through DISPLAY and QT_QPA_PLATFORM. Without
// the programs the tests skip with a message.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/ChildWait.h"
#include "testsupport/Deadlines.h"

extern char** environ;

namespace zub::test {

class XvfbDisplay {
  public:
    enum class Tray { None, Host };

    explicit XvfbDisplay(Tray tray = Tray::None) {
        if (!Find("Xvfb") || (tray == Tray::Host && !Find("trayer"))) {
            missing_ = "Xvfb or trayer is not installed (scripts/deps.sh test installs both)";
            return;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            missing_ = "no pipe for Xvfb's display number";
            return;
        }
        const std::string fd = std::to_string(fds[1]);
        xvfb_ = Spawn({"Xvfb", "-displayfd", fd, "-screen", "0", "640x480x24", "-nolisten", "tcp"});
        close(fds[1]);
        const std::string display = ReadLine(fds[0]);
        close(fds[0]);
        if (xvfb_ < 0 || display.empty()) {
            missing_ = "Xvfb did not start, or did not name its display in time";
            return;
        }
        display_ = ":" + display;
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Without a session bus Qt embeds the icon in the XEmbed tray (trayer) rather than look
        // for a StatusNotifierItem host.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (tray == Tray::Host) {
            trayer_ = Spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                             "request", "--height", "24", "--SetDockType", "true"});
            if (trayer_ < 0)
                missing_ = "trayer did not start";
        }
    }
    ~XvfbDisplay() {
        for (pid_t pid : {trayer_, xvfb_})
            Stop(pid);
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Why the tests cannot run; empty when they can.
    const std::string& Missing() const { return missing_; }
    void SetMissing(std::string why) { missing_ = std::move(why); }

  private:
    static bool Find(const std::string& program) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos)
                end = dirs.size();
            const std::string file = dirs.substr(start, end - start) + "/" + program;
            if (access(file.c_str(), X_OK) == 0)
                return true;
            start = end + 1;
        }
        return false;
    }

    // The first line written to fd, without its newline; empty when none came by the deadline.
    static std::string ReadLine(int fd) {
        const auto until = std::chrono::steady_clock::now() + kWaitDeadline;
        std::string line;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd ready{fd, POLLIN, 0};
            const int polled = poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR)
                continue;
            char c;
            if (polled <= 0 || read(fd, &c, 1) != 1)
                return {};
            if (c == '\n')
                return line;
            line += c;
        }
    }

    // Ends the program: SIGTERM, and SIGKILL for one that is still there at the deadline.
    static void Stop(pid_t pid) {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        WaitOrKill(pid);
    }

    // Starts the program with stdout and stderr on /dev/null; it inherits the open descriptors
    // (Xvfb writes its display number to the one named on its command line).
    static pid_t Spawn(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    std::string missing_;
    std::string display_;
    pid_t xvfb_ = -1;
    pid_t trayer_ = -1;
};

}  // namespace zub::test
