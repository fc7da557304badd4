#pragma once

// The logon session the calling process belongs to, and the one way a desktop program may end it:
// logind's Session.Terminate on that session itself, never TerminateUser and never another
// session. Programs reach it through CurrentOwnSession(), which tests replace.

#include <memory>
#include <optional>
#include <string>

namespace zub::sessions {

// The logind id of the calling process's session: $XDG_SESSION_ID when set (pam_systemd sets it
// for every process of a session), else what logind's cgroup tells for this process; nullopt
// when the process runs outside any session.
std::optional<std::string> OwnSessionId();

class OwnSession {
  public:
    virtual ~OwnSession() = default;
    // Asks for the end of the own session without waiting for it. True when the request was
    // accepted.
    virtual bool Terminate() = 0;
};

// Session.Terminate over the system bus on the session sessionId, which must belong to the
// calling process's real user (a session of anyone else is never asked to end).
class LogindOwnSession final : public OwnSession {
  public:
    explicit LogindOwnSession(std::optional<std::string> sessionId = OwnSessionId());
    bool Terminate() override;

  private:
    std::optional<std::string> sessionId_;
};

// The own session every caller uses: a LogindOwnSession unless a test installed another.
OwnSession& CurrentOwnSession();

// Makes session the current one while the object lives.
class ScopedOwnSession {
  public:
    explicit ScopedOwnSession(OwnSession& session);
    ~ScopedOwnSession();
    ScopedOwnSession(const ScopedOwnSession&) = delete;
    ScopedOwnSession& operator=(const ScopedOwnSession&) = delete;

  private:
    OwnSession* previous_;
};

}  // namespace zub::sessions
