/*
 * Runs a program as another account with its standard input and output on pipes, so a test can
 * talk to it line by line. It also mounts a small size-limited tmpfs that a test can fill until
 * only a chosen amount of space is left. AccountProcess's constructor forks and execs the child.
 * WriteLine feeds the child's stdin, while ReadLine and WaitForLine pull lines from its stdout
 * through pending_, the buffer of text not yet split into lines. The destructor closes both pipes,
 * then kills and reaps the child. ScopedTmpfs mounts in its constructor, keeps the failing step's
 * error in why_, and detaches the mount when destroyed.
 */
#include "testsupport/AccountProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zub::test {

AccountProcess::AccountProcess(const std::vector<std::string>& argv, uid_t uid) {
    int toChild[2], fromChild[2];
    // The pipes are close-on-exec, so the program keeps only the ends dup2 puts on its stdin and
    // stdout, which dup2 leaves open across exec.
    if (argv.empty() || pipe2(toChild, O_CLOEXEC) != 0)
        return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    // The argument array is built before fork because the child must not allocate.
    std::vector<char*> raw;
    for (const std::string& a : argv)
        raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    // Taken before fork so the child can tell whether its parent had already gone.
    const pid_t parent = getpid();
    pid_t pid = fork();
    // Groups and the group id are set before the user id, since after dropping to uid the child
    // could no longer change them; exit code 126 marks a failed setup.
    if (pid == 0) {
        // Only system calls from here on: the parent may have threads.
        if (dup2(toChild[0], STDIN_FILENO) < 0 || dup2(fromChild[1], STDOUT_FILENO) < 0 ||
            setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
            setresuid(uid, uid, uid) != 0)
            _exit(126);
        // Set after the change of account, which clears it.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(126);
        // A return from execv means it failed, which exit code 127 reports.
        execv(raw[0], raw.data());
        _exit(127);
    }
    // The parent drops the child's ends, so its reads see end-of-file once the child closes its
    // stdout.
    close(toChild[0]);
    close(fromChild[1]);
    // After a failed fork the remaining ends are closed and no pid or descriptor is kept.
    if (pid < 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return;
    }
    pid_ = pid;
    in_ = toChild[1];
    out_ = fromChild[0];
}

// Closing stdin lets the child see end-of-file; the child is then killed and reaped so that no
// zombie is left.
AccountProcess::~AccountProcess() {
    if (in_ >= 0)
        close(in_);
    if (out_ >= 0)
        close(out_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Sends the line plus a newline, retrying after interrupts and continuing after partial writes; a
// zero or failed write returns false.
bool AccountProcess::WriteLine(const std::string& line) {
    if (in_ < 0)
        return false;
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Returns the next complete line without its newline, reading more only when the buffer holds
// none; text left after end-of-file without a newline is never returned. One deadline covers every
// poll, so a slow trickle of bytes cannot stretch the timeout.
std::optional<std::string> AccountProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        if (ended_ || out_ < 0)
            return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero read means the child closed its stdout, and ended_ stops later calls from polling
        // again.
        if (n <= 0)
            ended_ = true;
        else
            pending_.append(buf, static_cast<size_t>(n));
    }
}

// Skips lines until one equals line exactly, and the skipped lines are lost. Each ReadLine gets
// whatever is left of the shared deadline, clamped at zero.
bool AccountProcess::WaitForLine(const std::string& line, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        std::optional<std::string> next = ReadLine(std::max(left, std::chrono::milliseconds(0)));
        if (!next)
            return false;
        if (*next == line)
            return true;
    }
}

bool AccountProcess::Running() {
    // WNOHANG returns 0 while the child still runs; once it has exited and been reaped here, later
    // calls return false.
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

// A failing mkdir or mount leaves mounted_ false, with the step and its error text in why_.
ScopedTmpfs::ScopedTmpfs(const std::string& path, size_t bytes) : path_(path) {
    if (mkdir(path.c_str(), 0755) != 0) {
        why_ = std::string("mkdir: ") + std::strerror(errno);
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_ = std::string("mount: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

ScopedTmpfs::~ScopedTmpfs() {
    // MNT_DETACH removes the mount at once, even while files on it are still open.
    if (mounted_)
        umount2(path_.c_str(), MNT_DETACH);
}

// Appends 4096-byte blocks to fillerPath until the space free to unprivileged users is at most
// room. For example, with 20000 bytes free and room 8192, it stops after three blocks at about
// 7712. A failed stat or a short write returns false.
bool ScopedTmpfs::FillLeaving(const std::string& fillerPath, size_t room) const {
    int fd = open(fillerPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string block(4096, 'f');
    bool ok = true;
    for (;;) {
        struct statvfs vfs {};
        if (fstatvfs(fd, &vfs) != 0) {
            ok = false;
            break;
        }
        // The free byte count is the number of available blocks times the fragment size.
        const size_t free = static_cast<size_t>(vfs.f_bavail) * vfs.f_frsize;
        if (free <= room)
            break;
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

}  // namespace zub::test
