/*
 * Finds the calling process's logind session and ends it with Session.Terminate, but only after
 * the session's User property confirms that it belongs to the real uid. A process-wide atomic
 * pointer lets ScopedOwnSession install another OwnSession, and CurrentOwnSession falls back to a
 * LogindOwnSession built on first use. Each scope restores whatever was installed before it, so
 * nested scopes must end in reverse order.
 */
#include "platform/sessions/OwnSession.h"

#include <systemd/sd-login.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/sessions/LogindCalls.h"

namespace zub::sessions {

using detail::BusError;
using detail::MessagePtr;

namespace {

// The uid that owns the session at path; nullopt when logind does not say.
std::optional<uint32_t> SessionUid(sd_bus* bus, const std::string& path) {
    BusError error;
    sd_bus_message* raw = nullptr;
    // User is a struct of the uid and the user's object path; only the uid is kept.
    if (sd_bus_get_property(bus, detail::kLogindName, path.c_str(), detail::kSessionInterface,
                            "User", error.get(), &raw, "(uo)") < 0) {
        return std::nullopt;
    }
    MessagePtr reply(raw);
    uint32_t uid = 0;
    const char* userPath = nullptr;
    if (sd_bus_message_read(reply.get(), "(uo)", &uid, &userPath) < 0)
        return std::nullopt;
    return uid;
}

LogindOwnSession& DefaultSession() {
    // Built on first use, so OwnSessionId is read at that point.
    static LogindOwnSession session;
    return session;
}

// Null while no scope is installed; atomic so that loads and swaps on different threads do not
// race.
std::atomic<OwnSession*> installed{nullptr};

}  // namespace

std::optional<std::string> OwnSessionId() {
    const char* fromEnv = std::getenv("XDG_SESSION_ID");
    // An empty variable counts as unset and falls through to logind.
    if (fromEnv && *fromEnv)
        return std::string(fromEnv);
    char* id = nullptr;
    // Pid 0 means this process; the returned string is heap-allocated, so it is freed once copied.
    if (sd_pid_get_session(0, &id) < 0 || !id)
        return std::nullopt;
    std::string result(id);
    free(id);
    return result;
}

LogindOwnSession::LogindOwnSession(std::optional<std::string> sessionId)
    : sessionId_(std::move(sessionId)) {}

bool LogindOwnSession::Terminate() {
    if (!sessionId_)
        return false;
    detail::BusPtr bus = detail::OpenSystemBus();
    if (!bus)
        return false;
    auto path = detail::GetSessionPath(bus.get(), *sessionId_);
    if (!path)
        return false;
    // A session id that came from the environment may name anybody's session.
    if (SessionUid(bus.get(), *path) != static_cast<uint32_t>(getuid()))
        return false;
    BusError error;
    // True means only that logind accepted the request; the session may still be running.
    return sd_bus_call_method(bus.get(), detail::kLogindName, path->c_str(),
                              detail::kSessionInterface, "Terminate", error.get(), nullptr,
                              "") >= 0;
}

OwnSession& CurrentOwnSession() {
    OwnSession* session = installed.load();
    return session ? *session : DefaultSession();
}

// exchange returns the pointer installed before, which the destructor puts back.
ScopedOwnSession::ScopedOwnSession(OwnSession& session) : previous_(installed.exchange(&session)) {}

ScopedOwnSession::~ScopedOwnSession() {
    installed.store(previous_);
}

}  // namespace zub::sessions
