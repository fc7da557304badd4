/*
 * Runs a private D-Bus system bus with a python-dbusmock double of logind on it, and drives that
 * double from the tests. The constructor writes a bus config, either open or the distribution's
 * own edited to stay off the machine's bus, starts dbus-daemon with it, points
 * DBUS_SYSTEM_BUS_ADDRESS at it through a ScopedEnv and may start the mock. StartLogind brings the
 * mock up under a starting name, adds helper methods to it through dbusmock's AddMethod, lets the
 * caller add sessions, and only then has the mock take logind's name. Each helper call is a
 * dbus-send run addressed to the starting name, and a failure throws with the collected stderr
 * files.
 */
#include "testsupport/LogindBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testsupport/ChildWait.h"

// Tools and children get this environment, which after the constructor holds the private bus's
// address, so dbus-send --system, gdbus --system and dbusmock --system reach that bus.
extern char** environ;

namespace zub::test {

namespace {

using std::chrono::steady_clock;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kDbusSend = "/usr/bin/dbus-send";
constexpr const char* kGdbus = "/usr/bin/gdbus";
// dbusmock's control interface on the mock's main object, whose AddMethod the helpers below go
// through.
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
// The double comes up under this name and takes logind's only once its sessions are in place, so
// that nobody meets a new logind that does not show them yet. The fixture keeps calling it there.
constexpr const char* kStartingName = "org.zub.test.LogindStarting";
// Our own helper methods live on the mock's main object under this interface.
constexpr const char* kHelpers = "org.zub.test.Logind";
// Used both as a poll deadline and as gdbus wait's --timeout in seconds, so it has to stay a whole
// number of seconds.
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr const char* kStockConfig = "/usr/share/dbus-1/system.conf";
constexpr const char* kStockPolicyDir = "/usr/share/dbus-1/system.d";
// Only checked for existence; its rules reach the daemon through the system.d includedir.
constexpr const char* kLogindPolicy = "/usr/share/dbus-1/system.d/org.freedesktop.login1.conf";
constexpr auto kToolTimeout = std::chrono::seconds(30);

// A file that is missing or unreadable gives an empty string, so Diagnostics simply leaves out
// logs that were never written.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pointers refer into argv's strings, so argv has to outlive the result; exec does not write
// through them, hence the const_cast.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

// Starts a long-running child with stdout to stdoutFd and stderr to errPath. The child gets
// SIGKILL when the calling thread ends, so it never outlives a crashed test.
pid_t StartChild(const std::vector<std::string>& argv, int stdoutFd, const std::string& errPath) {
    std::vector<char*> args = ArgvOf(argv);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int inFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (errFd < 0 || inFd < 0) {
        throw std::runtime_error("cannot open the files for " + argv[0]);
    }
    // Taken before the fork: a child whose parent died before prctl ran has already been
    // reparented, would never get the death signal, and so exits at once.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // fork and exec keep the blocked-signal mask, so a SIGTERM blocked in the test process
        // would otherwise keep StopChild's SIGTERM from reaching the child.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        // Only these three copies survive exec; the O_CLOEXEC originals close there.
        dup2(inFd, 0);
        dup2(stdoutFd, 1);
        dup2(errFd, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent's copies of stderr and stdin are no longer needed; stdoutFd stays with the
    // caller, who closes it.
    close(errFd);
    close(inFd);
    if (pid < 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
}

// Ends a child: SIGTERM, and SIGKILL when it has not gone within a few seconds.
void StopChild(pid_t& pid) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    WaitOrKill(pid, std::chrono::seconds(5));
    pid = -1;
}

// status stays -1 only when waitpid never fills it.
struct ToolResult {
    int status = -1;
    std::string out;
};

// Runs a short tool to its end with its output captured; stderr goes to errPath.
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& errPath) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> args = ArgvOf(argv);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The write end is closed here so that read sees end of file once the tool and anything
    // sharing its stdout are gone, rather than waiting out the deadline.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error("cannot run " + argv[0]);
    }
    ToolResult result;
    const auto deadline = steady_clock::now() + kToolTimeout;
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        pollfd fd{out[0], POLLIN, 0};
        // Past the deadline, or when poll times out, the tool is killed; its status then fails
        // Succeeded.
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) == 0) {
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        // 0 is end of file: the tool closed its output, normally by exiting.
        if (n <= 0) {
            break;
        }
        result.out.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    // Blocking wait: after EOF or SIGKILL the tool is about to end.
    waitpid(pid, &result.status, 0);
    return result;
}

// A tool ended by a signal, the deadline's SIGKILL included, never counts as success.
bool Succeeded(const ToolResult& result) {
    return WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
}

// dbus-send's typed argument syntax, as with string: and uint32: below.
std::string BoolArg(bool value) {
    return value ? "boolean:true" : "boolean:false";
}

// Python run by the mock's methods. Session paths are the mock's: the id appended as it is.
constexpr const char* kInitCode = R"PY(
def zub_path(sid):
    p = '/org/freedesktop/login1/session/' + sid
    if p not in objects:
        raise dbus.exceptions.DBusException('No session ' + sid,
                                            name='org.freedesktop.login1.NoSuchSession')
    return p

def zub_end(mock, sid):
    p = mock.zub_path(sid)
    mock.RemoveObject(p)
    mock.EmitSignal('org.freedesktop.login1.Manager', 'SessionRemoved', 'so',
                    [sid, dbus.ObjectPath(p)])

self.zub_path = zub_path
self.zub_end = zub_end
self.zub_terminate_ends = True
self.zub_kill_ends_on = 0
)PY";

}  // namespace

// The destructor does not run when the constructor throws, so the catch stops whichever children
// had started. The environment is set before StartLogind so that the mock and every tool reach the
// private bus.
LogindBus::LogindBus(bool startLogind, Policy policy) {
    try {
        StartDaemon(policy);
        busEnv_ = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", address_);
        if (startLogind) {
            StartLogind({});
        }
    } catch (...) {
        StopChild(mock_);
        StopChild(daemon_);
        throw;
    }
}

// The mock first, then the bus it sits on.
LogindBus::~LogindBus() {
    StopChild(mock_);
    StopChild(daemon_);
}

// Open writes a minimal config that allows any user, any name and every message type, listening on
// a socket in the temporary folder.
void LogindBus::WriteConfig(const std::string& path, Policy policy) const {
    std::ofstream out(path);
    const std::string listen = "<listen>unix:path=" + dir_.File("system_bus_socket") + "</listen>";
    if (policy == Policy::Open) {
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>system</type>\n"
               "  "
            << listen
            << "\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n"
               "    <allow own=\"*\"/>\n"
               "    <allow send_type=\"method_call\"/>\n"
               "    <allow send_type=\"signal\"/>\n"
               "    <allow send_type=\"method_return\"/>\n"
               "    <allow send_type=\"error\"/>\n"
               "    <allow receive_type=\"method_call\"/>\n"
               "    <allow receive_type=\"signal\"/>\n"
               "    <allow receive_type=\"method_return\"/>\n"
               "    <allow receive_type=\"error\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        return;
    }
    // The distribution's file as it is, policies and limits included, but for what would touch
    // the machine's own bus: its socket, its pid file, the switch to another user (which would
    // also clear the signal that ends the daemon with the test), syslog and service activation
    // (which could start the real logind). Its relative system.d folder is named in full.
    std::string text = ReadFile(kStockConfig);
    if (text.empty() || !std::filesystem::exists(kLogindPolicy)) {
        throw std::runtime_error(std::string("the stock bus needs ") + kStockConfig + " and " +
                                 kLogindPolicy);
    }
    // The backreference makes each removed element end with its own tag, so <pidfile>...</pidfile>
    // goes but text between two different elements stays. Self-closing ones such as <fork/> go
    // too.
    const std::pair<std::regex, std::string> edits[] = {
        {std::regex("<listen>[^<]*</listen>"), listen},
        {std::regex("<includedir>system\\.d</includedir>"),
         std::string("<includedir>") + kStockPolicyDir + "</includedir>"},
        {std::regex("<(user|pidfile|servicehelper)>[^<]*</\\1>"), ""},
        {std::regex("<(fork|syslog|standard_system_servicedirs)/>"), ""},
    };
    // regex_replace replaces every match, not just the first.
    for (const auto& [pattern, replacement] : edits) {
        text = std::regex_replace(text, pattern, replacement);
    }
    // As with logind's own name, root alone may own the double's starting name and call it there.
    text = std::regex_replace(text, std::regex("</busconfig>"),
                              std::string("  <policy user=\"root\">\n    <allow own=\"") +
                                  kStartingName + "\"/>\n    <allow send_destination=\"" +
                                  kStartingName + "\"/>\n  </policy>\n</busconfig>");
    out << text;
}

void LogindBus::StartDaemon(Policy policy) {
    const std::string config = dir_.File("bus.conf");
    WriteConfig(config, policy);
    // Other accounts reach the socket inside.
    if (policy == Policy::Stock) {
        std::filesystem::permissions(dir_.Path(), std::filesystem::perms(0755));
    }
    // The daemon prints its address and pid on this pipe because of --print-address=1 and
    // --print-pid=1.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    try {
        daemon_ = StartChild({kDbusDaemon, "--nofork", "--config-file=" + config,
                              "--print-address=1", "--print-pid=1"},
                             out[1], dir_.File("dbus-daemon.err"));
    } catch (...) {
        close(out[0]);
        close(out[1]);
        throw;
    }
    // With the parent's write end closed, a daemon that dies makes read return 0 at once instead
    // of waiting out the deadline.
    close(out[1]);
    // The address line comes once the socket listens; the pid line follows, and the pipe is
    // closed only after it, as a write to a closed pipe would kill the daemon.
    std::string printed;
    const auto deadline = steady_clock::now() + kStartTimeout;
    // Two newlines mean both the address line and the pid line have arrived.
    while (std::count(printed.begin(), printed.end(), '\n') < 2) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        pollfd fd{out[0], POLLIN, 0};
        char buffer[512];
        ssize_t n = 0;
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0 ||
            (n = read(out[0], buffer, sizeof buffer)) <= 0) {
            // daemon_ is already set, so the constructor's catch stops a daemon that started but
            // never printed.
            close(out[0]);
            throw std::runtime_error("dbus-daemon did not start: " + Diagnostics());
        }
        printed.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    // The first line is the address; the pid line after it is not used.
    address_ = printed.substr(0, printed.find('\n'));
}

// The template file imports logind's template and overrides its BUS_NAME, so dbusmock registers
// under the starting name, not logind's. Its stdout goes to dbusmock.out, which Queries reads
// later.
void LogindBus::StartMock() {
    // logind's template under the starting name.
    const std::string starting = dir_.File("logind_starting.py");
    std::ofstream(starting) << "from dbusmock.templates.logind import *\n"
                            << "BUS_NAME = '" << kStartingName << "'\n";
    int out =
        open(dir_.File("dbusmock.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        throw std::runtime_error("cannot open the mock's output file");
    }
    try {
        mock_ = StartChild({kPython, "-m", "dbusmock", "--system", "-t", starting}, out,
                           dir_.File("dbusmock.err"));
    } catch (...) {
        close(out);
        throw;
    }
    close(out);
    // kStartTimeout's seconds as text, "30", for gdbus wait.
    std::string seconds = std::to_string(kStartTimeout.count());
    ToolResult waited = RunTool({kGdbus, "wait", "--system", "--timeout", seconds, kStartingName},
                                dir_.File("tool.err"));
    // mock_ is already set, so the constructor's catch stops a mock that never took its name.
    if (!Succeeded(waited)) {
        throw std::runtime_error("the logind mock did not come up: " + Diagnostics());
    }
}

// Init is added and called first: it stores zub_path, zub_end and the two flags on the mock
// object, and every later method body uses them. zub_path raises NoSuchSession for an unknown id,
// so GetSession, TerminateSession and KillSession all fail that way.
void LogindBus::Configure() {
    AddMethod(kHelpers, "Init", "", "", kInitCode);
    Call(kHelpers, "Init", {});
    AddMethod(kManager, "GetSession", "s", "o", "ret = dbus.ObjectPath(self.zub_path(args[0]))");
    AddMethod(kManager, "TerminateSession", "s", "",
              "self.zub_path(args[0])\n"
              "if self.zub_terminate_ends:\n"
              "    self.zub_end(self, args[0])\n");
    // args[2] is the signal number; the session ends only when it equals zub_kill_ends_on. After
    // SetKillEndsOn(15), a KillSession with 15 removes the session and emits SessionRemoved, while
    // 9 leaves it.
    AddMethod(kManager, "KillSession", "ssi", "",
              "self.zub_path(args[0])\n"
              "if args[2] == self.zub_kill_ends_on:\n"
              "    self.zub_end(self, args[0])\n");
    // Adds the session with the template's AddSession on seat0, then overwrites its Class property
    // with args[4].
    AddMethod(kHelpers, "AddSessionOfClass", "susbs", "",
              "self.AddSession(args[0], 'seat0', args[1], args[2], args[3])\n"
              "objects[self.zub_path(args[0])].props['org.freedesktop.login1.Session']"
              "['Class'] = args[4]\n");
    AddMethod(kHelpers, "Emit", "ss", "",
              "self.EmitSignal('org.freedesktop.login1.Manager', args[0], 'so', [args[1], "
              "dbus.ObjectPath('/org/freedesktop/login1/session/' + args[1])])\n");
    AddMethod(kHelpers, "End", "s", "", "self.zub_end(self, args[0])");
    AddMethod(kHelpers, "SetActive", "sb", "",
              "objects[self.zub_path(args[0])].UpdateProperties("
              "'org.freedesktop.login1.Session', {'Active': args[1]})\n");
    AddMethod(kHelpers, "EmitActive", "sb", "",
              "objects[self.zub_path(args[0])].EmitSignal('org.freedesktop.DBus.Properties', "
              "'PropertiesChanged', 'sa{sv}as', ['org.freedesktop.login1.Session', "
              "{'Active': args[1]}, dbus.Array([], signature='s')])\n");
    AddMethod(kHelpers, "SetLocked", "sb", "",
              "o = objects[self.zub_path(args[0])]\n"
              "o.UpdateProperties('org.freedesktop.login1.Session', {'LockedHint': args[1]})\n"
              "o.EmitSignal('org.freedesktop.login1.Session', 'Lock' if args[1] else 'Unlock', "
              "'', [])\n");
    AddMethod(kHelpers, "Has", "s", "b",
              "ret = '/org/freedesktop/login1/session/' + args[0] in objects");
    AddMethod(kHelpers, "SetTerminateEnds", "b", "", "self.zub_terminate_ends = bool(args[0])");
    AddMethod(kHelpers, "SetKillEndsOn", "i", "", "self.zub_kill_ends_on = int(args[0])");
    // Requests logind's name on the mock's own connection, replacing an owner that allows
    // replacement and not queueing for it.
    AddMethod(kHelpers, "TakeName", "", "",
              "self.zub_logind = dbus.service.BusName('org.freedesktop.login1', "
              "self.bus_name.get_bus(), allow_replacement=True, replace_existing=True, "
              "do_not_queue=True)\n");
    AddMethod(kHelpers, "Calls", "s", "as",
              // A comprehension would not see args: exec runs the code with separate locals.
              "name = args[0]\n"
              "ret = []\n"
              "for c in self.call_log:\n"
              "    if c[1] == name:\n"
              "        ret.append(' '.join(str(a) for a in c[2]))\n");
}

// The reply is returned as dbus-send prints it, for callers such as HasSession and MethodCalls to
// parse; the reply timeout is in milliseconds.
std::string LogindBus::Call(const std::string& interface, const std::string& method,
                            const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kDbusSend,
                                     "--system",
                                     "--print-reply",
                                     "--reply-timeout=20000",
                                     std::string("--dest=") + kStartingName,
                                     "/org/freedesktop/login1",
                                     interface + "." + method};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolResult result = RunTool(argv, dir_.File("tool.err"));
    if (!Succeeded(result)) {
        throw std::runtime_error("logind mock call " + method + " failed: " + Diagnostics());
    }
    return result.out;
}

// in and out are D-Bus signatures, and code is the Python body dbusmock runs with args and self.
void LogindBus::AddMethod(const std::string& interface, const std::string& name,
                          const std::string& in, const std::string& out, const std::string& code) {
    Call(kMockInterface, "AddMethod",
         {"string:" + interface, "string:" + name, "string:" + in, "string:" + out,
          "string:" + code});
}

// tool.err holds only the latest tool run, as each run truncates it.
std::string LogindBus::Diagnostics() const {
    return ReadFile(dir_.File("tool.err")) + ReadFile(dir_.File("dbus-daemon.err")) +
           ReadFile(dir_.File("dbusmock.err"));
}

void LogindBus::AddSession(const std::string& id, uint32_t uid, const std::string& user,
                           bool active, const std::string& sessionClass) {
    Call(kHelpers, "AddSessionOfClass",
         {"string:" + id, "uint32:" + std::to_string(uid), "string:" + user, BoolArg(active),
          "string:" + sessionClass});
}

void LogindBus::EmitSessionNew(const std::string& id) {
    Call(kHelpers, "Emit", {"string:SessionNew", "string:" + id});
}

void LogindBus::EmitSessionRemoved(const std::string& id) {
    Call(kHelpers, "Emit", {"string:SessionRemoved", "string:" + id});
}

void LogindBus::EndSession(const std::string& id) {
    Call(kHelpers, "End", {"string:" + id});
}

void LogindBus::SetActive(const std::string& id, bool active) {
    Call(kHelpers, "SetActive", {"string:" + id, BoolArg(active)});
}

void LogindBus::EmitActiveChanged(const std::string& id, bool active) {
    Call(kHelpers, "EmitActive", {"string:" + id, BoolArg(active)});
}

// The new mock goes through the whole start, so sessions runs again before the name is taken.
void LogindBus::RestartLogind(const std::function<void()>& sessions) {
    StopChild(mock_);
    StartLogind(sessions);
}

void LogindBus::StartLogind(const std::function<void()>& sessions) {
    StartMock();
    Configure();
    if (sessions) {
        sessions();
    }
    Call(kHelpers, "TakeName", {});
}

// The body raises org.freedesktop.DBus.Error.Failed, so ListSessions calls after this get that
// error.
void LogindBus::FailListSessions() {
    AddMethod(kManager, "ListSessions", "", "a(susso)",
              "raise dbus.exceptions.DBusException('not ready', "
              "name='org.freedesktop.DBus.Error.Failed')");
}

void LogindBus::SetLocked(const std::string& id, bool locked) {
    Call(kHelpers, "SetLocked", {"string:" + id, BoolArg(locked)});
}

// Looks for the text dbus-send prints for a true boolean in the reply.
bool LogindBus::HasSession(const std::string& id) {
    return Call(kHelpers, "Has", {"string:" + id}).find("boolean true") != std::string::npos;
}

void LogindBus::SetTerminateEnds(bool ends) {
    Call(kHelpers, "SetTerminateEnds", {BoolArg(ends)});
}

void LogindBus::SetKillEndsOn(int signal) {
    Call(kHelpers, "SetKillEndsOn", {"int32:" + std::to_string(signal)});
}

// dbus-send prints each array element as a line string "..."; the text between the first string "
// and the last quote is kept. A line string "a b" gives a b, while reply header lines without
// string " are skipped.
std::vector<std::string> LogindBus::MethodCalls(const std::string& method) {
    std::istringstream reply(Call(kHelpers, "Calls", {"string:" + method}));
    std::vector<std::string> calls;
    std::string line;
    while (std::getline(reply, line)) {
        size_t open = line.find("string \"");
        size_t close = line.rfind('"');
        if (open != std::string::npos && close > open + 7) {
            calls.push_back(line.substr(open + 8, close - open - 8));
        }
    }
    return calls;
}

std::vector<std::string> LogindBus::Queries() const {
    std::istringstream log(ReadFile(dir_.File("dbusmock.out")));
    std::vector<std::string> queries;
    std::string line;
    while (std::getline(log, line)) {
        // Each line: the time, a blank, the call.
        std::string call = line.substr(line.find(' ') + 1);
        // The trailing blanks keep GetSession from matching calls such as GetSessionByPID, and Get
        // from matching GetAll or GetSession.
        for (const char* query : {"ListSessions", "GetSession ", "Get "}) {
            if (call.rfind(query, 0) == 0) {
                queries.push_back(call);
                break;
            }
        }
    }
    return queries;
}

namespace {

// Sends a signal built by fill on a connection of its own, then closes it.
void SendForeign(const char* path, const char* interface, const char* member,
                 const std::function<int(sd_bus_message*)>& fill) {
    sd_bus* bus = nullptr;
    sd_bus_message* message = nullptr;
    bool sent = sd_bus_open_system(&bus) >= 0 &&
                sd_bus_message_new_signal(bus, &message, path, interface, member) >= 0 &&
                fill(message) >= 0 && sd_bus_send(bus, message, nullptr) >= 0;
    sd_bus_message_unref(message);
    sd_bus_flush_close_unref(bus);
    if (!sent) {
        throw std::runtime_error(std::string("cannot send a foreign ") + member);
    }
}

// The same path scheme the mock uses: the id appended as it is.
std::string SessionPath(const std::string& id) {
    return "/org/freedesktop/login1/session/" + id;
}

}  // namespace

void LogindBus::EmitForeignSessionRemoved(const std::string& id) {
    SendForeign("/org/freedesktop/login1", kManager, "SessionRemoved", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "so", id.c_str(), SessionPath(id).c_str());
    });
}

void LogindBus::EmitForeignActiveChanged(const std::string& id, bool active) {
    const std::string path = SessionPath(id);
    SendForeign(path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
                [&](sd_bus_message* m) {
                    // One dictionary entry, Active as a variant of type b, then an empty array of
                    // invalidated properties.
                    return sd_bus_message_append(m, "sa{sv}as", "org.freedesktop.login1.Session", 1,
                                                 "Active", "b", active ? 1 : 0, 0);
                });
}

// done is checked before each wait, so a condition that already holds returns true without
// polling.
bool PumpUntil(sessions::SessionNotifications& notifications, const std::function<bool()>& done,
               std::chrono::milliseconds timeout) {
    const auto deadline = steady_clock::now() + timeout;
    while (!done()) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0 || notifications.Fd() < 0) {
            return false;
        }
        // The bound only lets the deadline be checked; the poll wakes as soon as data comes.
        int wait = static_cast<int>(std::min<int64_t>(left.count(), 100));
        // The bus's own timeout, when it has one, shortens the wait so that Process runs in time
        // for it.
        int busTimeout = notifications.PollTimeoutMs();
        if (busTimeout >= 0 && busTimeout < wait) {
            wait = busTimeout;
        }
        pollfd fd{notifications.Fd(), notifications.PollEvents(), 0};
        poll(&fd, 1, wait);
        // Runs after every poll, whether it saw data or timed out.
        notifications.Process();
    }
    return true;
}

}  // namespace zub::test
