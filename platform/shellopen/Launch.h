#pragma once

// Starting xdg-open for one document as the opener's account, and its result.
//
// The opener's exit status within a few seconds is the result: exit 0 opened the document, any
// other exit or a signal did not, and an opener still running then counts as opened (it may be
// the viewer itself). A child still running is never killed, since the viewer may outlive the
// program, and never left as a zombie either.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/shellopen/Opener.h"

namespace zub::shellopen {

// How long an opener's exit is waited for.
inline constexpr std::chrono::milliseconds kOpenerWatchTime = std::chrono::seconds(5);

// One started opener.
class OpenerRun {
  public:
    enum class Outcome { Running, Opened, Failed };

    OpenerRun(pid_t pid, std::chrono::steady_clock::time_point until) : pid_(pid), until_(until) {}
    // A child that has not ended yet is reaped in the background once it does.
    ~OpenerRun();
    OpenerRun(const OpenerRun&) = delete;
    OpenerRun& operator=(const OpenerRun&) = delete;

    // Looks at the child without waiting: Running until it has ended or the watch time is over;
    // from then on the same final outcome.
    Outcome Poll();

    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_;
    std::chrono::steady_clock::time_point until_;
    bool reaped_ = false;
    Outcome outcome_ = Outcome::Running;
};

struct StartOptions {
    std::chrono::milliseconds watchTime = kOpenerWatchTime;
    std::string runtimeRoot = kRuntimeRoot;
};

// Starts "xdg-open target" (xdg-open from env's PATH) as the opener account of env (see
// OpenerAccount; the real uid is this process's), with OpenerEnvironment, its groups, a session
// of its own, stdin from /dev/null, its home as working folder (else "/") and no descriptor of
// this process above 2. nullptr, a failure at once, when there is no such account, no xdg-open
// or no child.
std::unique_ptr<OpenerRun> StartOpener(const std::string& target, const Environment& env,
                                       const StartOptions& options = {});

}  // namespace zub::shellopen
