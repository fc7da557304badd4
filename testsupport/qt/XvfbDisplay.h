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
#include <xcb/xcb.h>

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
        if (tray == Tray::Host)
            StartTrayHost();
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
    // Starts trayer and waits until it has announced that it manages the tray (the MANAGER
    // message on the root window), so that Qt connects only after that: Qt answers the message
    // by making every tray icon's window anew, deleting the one a test may be holding.
    void StartTrayHost() {
        int screenNumber = 0;
        xcb_connection_t* connection = xcb_connect(display_.c_str(), &screenNumber);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            missing_ = "no connection to Xvfb to watch for trayer";
            return;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&screens);
        const xcb_window_t root = screens.data->root;
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        const xcb_atom_t manager = Atom(connection, "MANAGER");
        const xcb_atom_t selection =
            Atom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
        trayer_ = Spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                         "--height", "24", "--SetDockType", "true"});
        if (trayer_ < 0)
            missing_ = "trayer did not start";
        else if (manager == XCB_ATOM_NONE || selection == XCB_ATOM_NONE ||
                 !AwaitManager(connection, manager, selection))
            missing_ = "trayer did not take the system tray in time";
        xcb_disconnect(connection);
    }

    static xcb_atom_t Atom(xcb_connection_t* connection, const std::string& name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.c_str()),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    // Whether a MANAGER message for selection came by the deadline.
    static bool AwaitManager(xcb_connection_t* connection, xcb_atom_t manager,
                             xcb_atom_t selection) {
        xcb_flush(connection);
        const auto until = std::chrono::steady_clock::now() + kWaitDeadline;
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                const bool announced = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                                       message->type == manager && message->format == 32 &&
                                       message->data.data32[1] == selection;
                free(event);
                if (announced)
                    return true;
            }
            if (xcb_connection_has_error(connection))
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
                return false;
        }
    }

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
