/*
 * Starts xdg-open on a target in a forked child, as the opener account when that differs from the
 * effective uid, and tells through OpenerRun whether it failed within a watch time. StartOpener
 * builds everything into a ChildPlan before forking. RunChild resets signal state, starts a new
 * session, puts /dev/null on stdin, switches identity, changes folder, closes inherited
 * descriptors and execs. OpenerRun::Poll waits without blocking and counts a child still running
 * at the deadline as opened. The destructor hands a child that has not been reaped to a detached
 * waiting thread.
 */
#include "platform/shellopen/Launch.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

namespace zub::shellopen {

namespace {

// Exit codes of a child whose start failed before xdg-open ran; all of them count as failure.
enum ChildExit : int {
    // Each setup step from 120 up has its own exit code, so the code shows which one failed; 127
    // is the shell's usual code for a command that could not run.
    kExitSignals = 120,
    kExitSession,
    kExitStdin,
    kExitIdentity,
    kExitRootKept,
    kExitFolder,
    kExitExec = 127,
};

// Everything the child needs, made before the fork: after it the child of a threaded program may
// only make async-signal-safe calls, so no allocation and no lookup happens there.
struct ChildPlan {
    std::string program;
    std::vector<std::string> args;
    // argv points into the strings of args, so args must not change after it is filled, and the
    // final null ends it for execve.
    std::vector<char*> argv;
    std::vector<char*> envp;
    Environment env;
    bool switchAccount = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string home;
    // Bound of the fallback close loop; StartOpener sets it from _SC_OPEN_MAX, capped at 1 << 20.
    int maxFd = 1024;
};

void CloseDescriptorsAbove2(int maxFd) {
    // close_range closes every descriptor from 3 up in one call; only when it fails does the loop
    // close each one below maxFd.
    if (::close_range(3, ~0U, 0) == 0)
        return;
    for (int fd = 3; fd < maxFd; ++fd)
        ::close(fd);
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Ignored dispositions and the blocked mask survive execve, so both are reset here to give
    // xdg-open default signal behaviour.
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);  // SIGKILL, SIGSTOP and the C library's own refuse
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
        ::_exit(kExitSignals);
    // The new session takes the child out of the parent's process group and controlling terminal.
    if (::setsid() < 0)
        ::_exit(kExitSession);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0)
        ::_exit(kExitStdin);
    if (plan.switchAccount) {
        // Groups and gid must be set while still privileged; after setresuid to a non-root uid
        // neither call would be allowed.
        if (::setgroups(plan.groups.size(), plan.groups.data()) != 0 ||
            ::setresgid(plan.gid, plan.gid, plan.gid) != 0 ||
            ::setresuid(plan.uid, plan.uid, plan.uid) != 0)
            ::_exit(kExitIdentity);
        // If a non-root account can still get uid 0 back, the drop did not hold, so the child
        // exits instead of running xdg-open.
        if (plan.uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0))
            ::_exit(kExitRootKept);
    }
    // An empty or unusable home falls back to /, and the child exits only when / also fails.
    if ((plan.home.empty() || ::chdir(plan.home.c_str()) != 0) && ::chdir("/") != 0)
        ::_exit(kExitFolder);
    CloseDescriptorsAbove2(plan.maxFd);
    ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    ::_exit(kExitExec);
}

void ReapLater(pid_t pid) {
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to spare: the child stays a zombie until the program ends.
    }
}

}  // namespace

OpenerRun::~OpenerRun() {
    if (!reaped_)
        ReapLater(pid_);
}

OpenerRun::Outcome OpenerRun::Poll() {
    // Once reaped or decided, the outcome is fixed, so every later Poll returns it without calling
    // waitpid.
    if (reaped_ || outcome_ != Outcome::Running)
        return outcome_;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // Only exit status 0 is Opened; any other code, including the setup codes from 120 up, or
    // death by a signal is Failed.
    if (r == pid_) {
        reaped_ = true;
        outcome_ =
            WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Outcome::Opened : Outcome::Failed;
    } else if (r < 0) {
        // Reaped by someone else (SIGCHLD ignored): no failure was seen.
        reaped_ = true;
        outcome_ = Outcome::Opened;
    } else if (std::chrono::steady_clock::now() >= until_) {
        outcome_ = Outcome::Opened;
    }
    return outcome_;
}

std::unique_ptr<OpenerRun> StartOpener(const std::string& target, const Environment& env,
                                       const StartOptions& options) {
    const std::optional<Account> opener = OpenerAccount(env, ::getuid());
    if (!opener)
        return nullptr;
    ChildPlan plan;
    plan.program = FindOnPath("xdg-open", env);
    if (plan.program.empty())
        return nullptr;
    plan.args = {plan.program, target};
    for (std::string& arg : plan.args)
        plan.argv.push_back(arg.data());
    plan.argv.push_back(nullptr);
    // Comparing with the effective uid decides the switch: for example, opener uid 1000 under euid
    // 0 switches, while equal uids keep the identity.
    const uid_t own = ::geteuid();
    plan.env = OpenerEnvironment(*opener, env, own, options.runtimeRoot);
    for (const std::string& entry : plan.env.Entries())
        plan.envp.push_back(const_cast<char*>(entry.c_str()));
    plan.envp.push_back(nullptr);
    plan.switchAccount = opener->uid != own;
    plan.uid = opener->uid;
    plan.gid = opener->gid;
    plan.groups = opener->groups;
    plan.home = opener->home;
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    // For example, a limit of 1024 stays 1024 and a huge one is cut to 1048576, keeping the
    // fallback loop bounded.
    if (openMax > 0)
        plan.maxFd = static_cast<int>(std::min<long>(openMax, 1 << 20));

    const pid_t pid = ::fork();
    if (pid < 0)
        return nullptr;
    if (pid == 0)
        RunChild(plan);
    // The parent keeps the pid and a deadline of now plus watchTime, which Poll compares against.
    return std::make_unique<OpenerRun>(pid, std::chrono::steady_clock::now() + options.watchTime);
}

}  // namespace zub::shellopen
