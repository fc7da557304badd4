#pragma once

// Who is logged on to this computer, told by systemd-logind: the session notifications, the
// session queries and the session logoff that the service needs, in the shape of the Terminal
// Services calls it was designed against.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zub::sessions {

// The session-change events the service acts on (the codes of WM_WTSSESSION_CHANGE).
inline constexpr int32_t WTS_CONSOLE_CONNECT = 1;
inline constexpr int32_t WTS_CONSOLE_DISCONNECT = 2;
inline constexpr int32_t WTS_SESSION_LOGON = 5;
inline constexpr int32_t WTS_SESSION_LOGOFF = 6;

// One session of a person at the computer, as listed.
struct SessionInfo {
    uint32_t SessionID = 0;
    std::string UserName;
    bool Active = false;  // the session its seat shows
};

// Receives one session change: the session's 32-bit id and the event code.
using SessionEventHandler = std::function<void(uint32_t sessionId, int32_t event)>;

// A registration for session notifications, driven by the thread that polls it. Dropping the
// object ends the registration. Use it from one thread at a time; the thread that polls it must
// have stopped doing so before the object goes.
class SessionNotifications {
  public:
    virtual ~SessionNotifications() = default;
    // The descriptor to poll, with the poll events to wait for; -1 once the connection is gone.
    virtual int Fd() const = 0;
    virtual short PollEvents() const = 0;
    // The longest wait before Process() must run again in milliseconds, -1 for no bound.
    virtual int PollTimeoutMs() const = 0;
    // Handles everything that has arrived, without blocking, calling the handler once per
    // event. False when the connection is lost: no further events will come.
    virtual bool Process() = 0;
};

// The Terminal Services calls of the service. All calls may be made from any thread.
class TerminalServices {
  public:
    virtual ~TerminalServices() = default;

    // Subscribes to the session changes; nullptr when that fails (no bus, no logind).
    virtual std::unique_ptr<SessionNotifications> RegisterSessionNotification(
        SessionEventHandler handler) = 0;

    // Every session of a person at the computer, in the system's order; empty when the sessions
    // cannot be listed.
    virtual std::vector<SessionInfo> EnumerateSessions() = 0;

    // The user name of a session; empty when it cannot be read or there is no such session.
    virtual std::string GetSessionUsername(uint32_t SessionID) = 0;

    // Logs the session off and returns once it has ended, or once it could not be ended within
    // the bounds. True only when the session ended.
    virtual bool LogoffSession(uint32_t SessionID) = 0;
};

}  // namespace zub::sessions
