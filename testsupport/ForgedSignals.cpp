/*
 * Sends logind-shaped D-Bus signals from the nobody account, each addressed straight to chosen
 * connections, and finds which connections a process holds. ConnectionsOf asks the bus for every
 * unique name and keeps those whose owner's pid matches. A Forger keeps the destinations. Each of
 * its signal methods turns its arguments into words for an embedded Python script, and Send forks
 * a child that drops to nobody, runs that script and is waited for with a deadline. When the child
 * fails, its stderr, kept in a file in the Forger's temporary folder, becomes the text of the
 * thrown error.
 */
#include "testsupport/ForgedSignals.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "testsupport/ChildWait.h"

// The script inherits this environment through execve, so a bus address set in it, such as
// DBUS_SYSTEM_BUS_ADDRESS, is the one the script's dbus.SystemBus() connects to.
extern char** environ;

namespace zub::test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
// The account the forged signals come from, used as uid and as gid alike.
constexpr uid_t kNobody = 65534;

// Sends the signals its arguments name: the destinations, "--", then one of
//   removed <id> | active <id> true|false | new <count> <id length> | owner <count> <before> <now>
constexpr const char* kScript = R"PY(
import sys
import dbus
from dbus.lowlevel import SignalMessage

sep = sys.argv.index('--')
destinations, args = sys.argv[1:sep], sys.argv[sep + 1:]
bus = dbus.SystemBus()
MANAGER = ('/org/freedesktop/login1', 'org.freedesktop.login1.Manager')

def session_path(sid):
    return dbus.ObjectPath('/org/freedesktop/login1/session/' + sid)

def send(path, interface, member, signature, values):
    for destination in destinations:
        message = SignalMessage(path, interface, member)
        message.set_destination(destination)
        message.append(*values, signature=signature)
        bus.send_message(message)

if args[0] == 'removed':
    send(*MANAGER, 'SessionRemoved', 'so', [args[1], session_path(args[1])])
elif args[0] == 'active':
    send(session_path(args[1]), 'org.freedesktop.DBus.Properties', 'PropertiesChanged',
         'sa{sv}as', ['org.freedesktop.login1.Session',
                      {'Active': dbus.Boolean(args[2] == 'true')}, dbus.Array([], signature='s')])
elif args[0] == 'new':
    for i in range(int(args[1])):
        sid = ('f%d_' % i).ljust(int(args[2]), 'x')
        send(*MANAGER, 'SessionNew', 'so', [sid, session_path(sid)])
elif args[0] == 'owner':
    for i in range(int(args[1])):
        send('/org/freedesktop/DBus', 'org.freedesktop.DBus', 'NameOwnerChanged', 'sss',
             ['org.freedesktop.login1', args[2], args[3]])
bus.flush()
)PY";

// Deleter for ConnectionsOf's connection: the connection is flushed, closed and released on every
// way out, the throws after opening included.
struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

}  // namespace

// Skips well-known names (those not starting with ':') and this call's own connection, then asks
// the bus for each remaining name's pid. A name whose creds cannot be read, for example one that
// left in the meantime, is skipped instead of failing the whole call.
std::vector<std::string> ConnectionsOf(pid_t pid) {
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0)
        throw std::runtime_error("no system bus");
    std::unique_ptr<sd_bus, BusUnref> bus(raw);
    // self belongs to the bus object and is not freed here; names is a null-terminated array whose
    // strings and array the caller frees, done at the end of the loop.
    const char* self = nullptr;
    char** names = nullptr;
    if (sd_bus_get_unique_name(bus.get(), &self) < 0 ||
        sd_bus_list_names(bus.get(), &names, nullptr) < 0) {
        throw std::runtime_error("cannot list the bus's names");
    }
    std::vector<std::string> found;
    for (char** name = names; *name; ++name) {
        sd_bus_creds* creds = nullptr;
        pid_t owner = 0;
        // The cheap string checks come first, so no creds are fetched for well-known names or for
        // this connection.
        if ((*name)[0] == ':' && std::strcmp(*name, self) != 0 &&
            sd_bus_get_name_creds(bus.get(), *name, SD_BUS_CREDS_PID, &creds) >= 0 &&
            sd_bus_creds_get_pid(creds, &owner) >= 0 && owner == pid) {
            found.push_back(*name);
        }
        // Released on every pass, whether fetched or still null, together with the name string.
        sd_bus_creds_unref(creds);
        free(*name);
    }
    free(names);
    return found;
}

// An empty list is refused at once: the script would loop over no destinations, send nothing and
// still exit 0, so every call would seem to succeed.
Forger::Forger(std::vector<std::string> destinations) : destinations_(std::move(destinations)) {
    if (destinations_.empty())
        throw std::runtime_error("nothing to address the forged signals to");
}

void Forger::SessionRemoved(const std::string& id) {
    Send({"removed", id});
}

void Forger::ActiveChanged(const std::string& id, bool active) {
    Send({"active", id, active ? "true" : "false"});
}

// The script builds the ids: count 2 with idLength 6 gives f0_xxx and f1_xxx. An idLength shorter
// than the prefix leaves the id unpadded.
void Forger::SessionNews(int count, size_t idLength) {
    Send({"new", std::to_string(count), std::to_string(idLength)});
}

// Empty before or now go through as empty argv words, which the script sends as empty strings.
void Forger::NameOwnerChanged(int count, const std::string& before, const std::string& now) {
    Send({"owner", std::to_string(count), before, now});
}

// The command is python3 -c script, the destinations, "--", then args. Under -c, sys.argv[0] is
// "-c", so the script's sys.argv[1:sep] is exactly the destinations.
void Forger::Send(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kPython, "-c", kScript};
    argv.insert(argv.end(), destinations_.begin(), destinations_.end());
    argv.push_back("--");
    argv.insert(argv.end(), args.begin(), args.end());
    // Built before the fork so the child needs no allocation; the pointers refer into argv, which
    // lives until Send returns.
    std::vector<char*> raw;
    for (std::string& arg : argv)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    // Truncated on each run, so an error shows only the latest run's stderr.
    const std::string errPath = dir_.File("forger.err");
    // With O_CLOEXEC, only the copies dup2 makes on 0, 1 and 2 survive the exec, because dup2
    // clears that flag on the new descriptor.
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int none = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (err < 0 || none < 0)
        throw std::runtime_error("cannot open the forger's files");
    pid_t pid = fork();
    if (pid == 0) {
        // Only system calls from here on: the parent may have threads.
        dup2(none, 0);
        dup2(none, 1);
        dup2(err, 2);
        // Groups, then gid, then uid: once the uid is nobody, the process may no longer change its
        // groups. 126 tells a failed drop apart from a failed exec (127).
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(126);
        execve(raw[0], raw.data(), environ);
        _exit(127);
    }
    // The parent's copies are closed before the fork result is checked, so a failed fork does not
    // keep them open.
    close(err);
    close(none);
    if (pid < 0)
        throw std::runtime_error("cannot start the forger");
    // A script that hangs past the default deadline is killed, and its status then counts as a
    // failure below.
    int status = WaitOrKill(pid);
    // status is -1 when pid could not be reaped; a death by signal or a nonzero exit also throws.
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(errPath);
        std::stringstream said;
        said << in.rdbuf();
        throw std::runtime_error("the forger failed (" + std::to_string(status) +
                                 "): " + said.str());
    }
}

}  // namespace zub::test
