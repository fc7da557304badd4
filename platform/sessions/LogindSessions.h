#pragma once

// The Terminal Services calls on systemd-logind over the system bus.

#include <chrono>
#include <memory>

#include "platform/sessions/SessionIds.h"
#include "platform/sessions/TerminalServices.h"

namespace zub::sessions {

// How long LogoffSession waits for a session to end: after TerminateSession, then after each of
// the two KillSession calls (SIGTERM, SIGKILL) that follow when it has not ended.
struct LogoffBounds {
    std::chrono::milliseconds afterTerminate{20000};
    std::chrono::milliseconds afterKill{5000};
};

// Sessions count only when their class is "user". Each call opens a bus connection of its own,
// so the calls may be made from any thread, also while a registration is being driven.
class LogindSessions final : public TerminalServices {
  public:
    explicit LogindSessions(LogoffBounds bounds = {});

    std::unique_ptr<SessionNotifications> RegisterSessionNotification(
        SessionEventHandler handler) override;
    std::vector<SessionInfo> EnumerateSessions() override;
    std::string GetSessionUsername(uint32_t SessionID) override;
    // TerminateSession; when the session has not ended within the first bound, KillSession of
    // all its processes with SIGTERM, then with SIGKILL, each followed by the second bound.
    bool LogoffSession(uint32_t SessionID) override;

    // The 32-bit id that stands for a logind session id.
    uint32_t IdOf(const std::string& logindId) { return ids_->IdOf(logindId); }

  private:
    std::shared_ptr<SessionIds> ids_;
    LogoffBounds bounds_;
};

}  // namespace zub::sessions
