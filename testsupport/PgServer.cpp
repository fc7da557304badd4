/*
 * Runs a throwaway PostgreSQL cluster by spawning its binaries. Start makes the folder (handed to
 * postgres under root) and launches the watchdog before anything else, so even a failing initdb
 * leaves nothing behind. It then runs initdb, pg_ctl start on a free port and createdb. Each
 * tool's output goes to a log in the folder, and on failure the end of that log becomes error_.
 * Psql and the query helpers reach the server over the Unix socket in the folder; the destructor
 * only closes the watchdog's pipe and waits for the watchdog to stop the server and delete the
 * folder.
 */
#include "testsupport/PgServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zub::test {

namespace {

// The tools are called by absolute path, not looked up in PATH.
const std::string kBinDir = "/usr/lib/postgresql/15/bin/";
constexpr int kStartAttempts = 5;

// Pointers into the strings of args, ended by the null that posix_spawn needs; they stay valid
// only while args lives unchanged.
std::vector<char*> Argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Runs argv in cwd with stdin from /dev/null and stdout and stderr to outFd; its exit code,
// or -1 when it could not run or died by a signal.
int Run(const std::vector<std::string>& args, const std::string& cwd, int outFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Fd 0 on /dev/null gives a tool that reads its input an immediate end of file instead of a
    // wait.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    auto argv = Argv(args);
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // Retried on EINTR so that a signal to the test process does not lose the exit code; any other
    // failure gives -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Run with the output appended to a log file.
int RunLogged(const std::vector<std::string>& args, const std::string& cwd,
              const std::string& log) {
    // O_APPEND lets several runs share one log, as pg_ctl.log does across starts and stops.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    int rc = Run(args, cwd, fd);
    ::close(fd);
    return rc;
}

// For example, a 5000-byte log gives bytes 3000 to 4999; a missing file gives an empty string.
std::string Tail(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// A socket bound to a free loopback port, its number in port (0 when none).
int BindFreePort(int& port) {
    port = 0;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets bind pick a free ephemeral port, which getsockname then reads back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    // The socket comes back even when bind or getsockname failed, with port still 0; the caller
    // closes it.
    return fd;
}

// The port is free only at the moment the socket closes, which is why StartServer retries.
int FreePort() {
    int port = 0;
    int fd = BindFreePort(port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// False when the lookup fails or there is no account postgres.
bool ServerUser(uid_t& uid, gid_t& gid) {
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (getpwnam_r("postgres", &pw, buf, sizeof buf, &found) != 0 || !found)
        return false;
    uid = found->pw_uid;
    gid = found->pw_gid;
    return true;
}

}  // namespace

PgServer::PgServer(bool durable) : durable_(durable) {
    ok_ = Start();
}

PgServer::~PgServer() {
    // The watchdog stops the server and removes the folder once its pipe closes.
    if (watchdogPipe_ >= 0)
        ::close(watchdogPipe_);
    // Waits, through interruptions, until the watchdog has stopped the server and removed the
    // folder.
    if (watchdog_ > 0) {
        while (waitpid(watchdog_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// Under root, {initdb, -D, data} becomes {/usr/sbin/runuser, -u, postgres, --, initdb, -D, data};
// otherwise argv is returned unchanged.
std::vector<std::string> PgServer::AsServerUser(std::vector<std::string> argv) const {
    if (geteuid() != 0)
        return argv;
    std::vector<std::string> wrapped{"/usr/sbin/runuser", "-u", "postgres", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

bool PgServer::Start() {
    char pattern[] = "/tmp/zub-pg-XXXXXX";
    if (!mkdtemp(pattern)) {
        error_ = "cannot make a folder under /tmp";
        return false;
    }
    dir_ = pattern;
    data_ = dir_ + "/data";
    if (geteuid() == 0) {
        uid_t uid;
        gid_t gid;
        // initdb runs as postgres and must create the data folder inside; on failure the empty
        // folder is removed here, as no watchdog exists yet.
        if (!ServerUser(uid, gid) || ::chown(dir_.c_str(), uid, gid) != 0) {
            error_ = "running as root, and there is no user postgres to run the server as";
            ::rmdir(dir_.c_str());
            return false;
        }
    }
    StartWatchdog();
    return InitCluster() && StartServer();
}

// A shell that waits for its stdin to close (this object going, or the process dying), then
// stops the server and removes the folder. In its own process group, so that a Ctrl-C meant for
// the tests does not take it down before it has cleaned up.
void PgServer::StartWatchdog() {
    int fds[2];
    // O_CLOEXEC keeps the write end out of every tool and server spawned later, so only this
    // process holds it and its exit, however it happens, gives the watchdog end of input.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    // $0 is the name zub-pg-watchdog, $1 the folder, the rest the pg_ctl command; the rm runs
    // whether or not the stop succeeds.
    std::vector<std::string> args{"/bin/sh", "-c",
                                  "read -r _; dir=$1; shift; \"$@\" >/dev/null 2>&1; "
                                  "rm -rf -- \"$dir\"",
                                  "zub-pg-watchdog", dir_};
    // Immediate mode skips a clean shutdown, as the data is deleted right after.
    for (auto& a : AsServerUser({kBinDir + "pg_ctl", "-D", data_, "-m", "immediate", "-w", "stop"}))
        args.push_back(a);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    auto argv = Argv(args);
    pid_t pid = -1;
    // On failure there is no watchdog and the write end closes; the read end closes either way,
    // since the child has its own copy on fd 0.
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) == 0) {
        watchdog_ = pid;
        watchdogPipe_ = fds[1];
    } else {
        ::close(fds[1]);
    }
    ::close(fds[0]);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
}

bool PgServer::InitCluster() {
    std::string log = dir_ + "/initdb.log";
    // Trust lets any local connection log in as any role without a password; -N skips waiting for
    // the files to reach the disk.
    int rc = RunLogged(AsServerUser({kBinDir + "initdb", "-D", data_, "-U", kUser, "-A", "trust",
                                     "-E", "UTF8", "--locale=C", "-N"}),
                       dir_, log);
    if (rc != 0) {
        error_ = "initdb failed: " + Tail(log);
        return false;
    }
    return true;
}

bool PgServer::StartServer() {
    std::string log = dir_ + "/server.log";
    // Another test program may take the free port before the server binds it: try again.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // Each attempt takes a new port and rewrites postgresql.auto.conf, whose settings the
        // server reads after postgresql.conf and which therefore win.
        port_ = FreePort();
        {
            std::ofstream conf(data_ + "/postgresql.auto.conf", std::ios::trunc);
            conf << "listen_addresses = '127.0.0.1'\n"
                 << "port = " << port_ << "\n"
                 << "unix_socket_directories = '" << dir_ << "'\n"
                 << (durable_ ? "fsync = on\nsynchronous_commit = on\nfull_page_writes = on\n"
                              : "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n")
                 << "shared_buffers = 32MB\nmax_connections = 100\n";
        }
        // -w with -t 60 makes pg_ctl wait up to 60 seconds for the server to accept connections,
        // so a zero exit means it is ready.
        int rc = RunLogged(
            AsServerUser({kBinDir + "pg_ctl", "-D", data_, "-l", log, "-w", "-t", "60", "start"}),
            dir_, dir_ + "/pg_ctl.log");
        if (rc == 0)
            break;
        if (attempt + 1 == kStartAttempts) {
            error_ = "the server did not start: " + Tail(log);
            return false;
        }
    }
    std::string createLog = dir_ + "/createdb.log";
    // It connects over the socket in dir_ as the superuser with trust, so it needs no runuser.
    int rc = RunLogged(
        {kBinDir + "createdb", "-h", dir_, "-p", std::to_string(port_), "-U", kUser, "zub"}, dir_,
        createLog);
    if (rc != 0) {
        error_ = "createdb failed: " + Tail(createLog);
        return false;
    }
    return true;
}

bool PgServer::StopServer() const {
    // Fast mode ends the open sessions and shuts down cleanly.
    return RunLogged(AsServerUser(
                         {kBinDir + "pg_ctl", "-D", data_, "-m", "fast", "-w", "-t", "60", "stop"}),
                     dir_, dir_ + "/pg_ctl.log") == 0;
}

bool PgServer::StartServerAgain() const {
    // The port stays the same because postgresql.auto.conf still holds port_.
    return RunLogged(AsServerUser({kBinDir + "pg_ctl", "-D", data_, "-l", dir_ + "/server.log",
                                   "-w", "-t", "60", "start"}),
                     dir_, dir_ + "/pg_ctl.log") == 0;
}

void PgServer::ExportEnvironment() const {
    ::setenv("PGPORT", std::to_string(port_).c_str(), 1);
    ::setenv("PGUSER", kUser, 1);
    ::setenv("PGSSLMODE", "disable", 1);
    for (const char* var : {"PGHOSTADDR", "PGSERVICE", "PGSERVICEFILE", "PGPASSWORD", "PGOPTIONS",
                            "PGCONNECT_TIMEOUT", "PGDATABASE"})
        ::unsetenv(var);
}

bool PgServer::Psql(const std::string& sql, std::string* out) const {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // -X skips any psqlrc; -A and -t print bare rows, so a single count comes out as "0\n";
    // ON_ERROR_STOP makes a failing statement end psql with a nonzero status.
    std::vector<std::string> args{kBinDir + "psql",
                                  "-X",
                                  "-q",
                                  "-A",
                                  "-t",
                                  "-v",
                                  "ON_ERROR_STOP=1",
                                  "-h",
                                  dir_,
                                  "-p",
                                  std::to_string(port_),
                                  "-U",
                                  kUser,
                                  "-d",
                                  "zub",
                                  "-c",
                                  sql};
    std::string text;
    pid_t child = -1;
    int rc;
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        auto argv = Argv(args);
        rc = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    char buf[4096];
    ssize_t n;
    // The pipe is drained before waitpid so psql never blocks on a full pipe; stderr shares it, so
    // out holds error text too.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (out)
        *out = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PgServer::ClearStore() const {
    // to_regclass gives NULL before the schema exists, so clearing a database without the tables
    // succeeds.
    return Psql(
        "DO $$ BEGIN IF to_regclass('keys') IS NOT NULL THEN TRUNCATE keys, key_values; END IF; "
        "END $$");
}

bool PgServer::EndStoreConnections() const {
    // pg_terminate_backend only signals the backends; they exit later, hence the wait below.
    if (!Psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
              "WHERE application_name = 'zub'"))
        return false;
    // Up to 3000 checks 10 ms apart: at least 30 seconds before giving up.
    for (int i = 0; i < 3000; ++i) {
        std::string left;
        if (!Psql("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'zub'", &left))
            return false;
        if (left == "0\n")
            return true;
        ::usleep(10000);
    }
    return false;
}

// Bound but never listening, so the kernel refuses connections to it; holding the bind keeps the
// port from being handed out. When binding fails, fd_ is -1 and the port is "0".
ClosedPort::ClosedPort() {
    int port = 0;
    fd_ = BindFreePort(port);
    port_ = std::to_string(port);
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0)
        ::close(fd_);
}

// listen with a backlog of 16 lets the kernel complete connections that nobody ever accepts or
// answers.
SilentPort::SilentPort() {
    if (fd_ >= 0)
        ::listen(fd_, 16);
}

}  // namespace zub::test
