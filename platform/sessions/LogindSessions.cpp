/*
 * Implements the Terminal Services calls on systemd-logind, each call on a system-bus connection
 * of its own. Notifications are handed to LogindNotifications over the same SessionIds, so the
 * numbers in events match those that EnumerateSessions returns and LogoffSession accepts.
 * Enumeration keeps only sessions whose lookup finds a user session. Logoff subscribes to this one
 * session's SessionRemoved before calling TerminateSession, then escalates to KillSession with
 * SIGTERM and then SIGKILL, waiting after each accepted call. A no-such-session reply counts as
 * ended.
 */
#include "platform/sessions/LogindSessions.h"

#include <csignal>

#include "platform/sessions/LogindCalls.h"
#include "platform/sessions/LogindNotifications.h"

namespace zub::sessions {

using detail::BusError;
using detail::BusPtr;
using detail::kLogindName;
using detail::kManagerInterface;
using detail::kManagerPath;

namespace {

// The end of the session being logged off, as logind announces it.
struct EndWatch {
    // Taken from GetNameOwner before any call is made; the callback passes it to IsBroadcastFrom,
    // so only logind's own SessionRemoved ends the wait.
    std::string owner;  // logind's unique name
    bool ended = false;
};

// Waits on bus until the SessionRemoved match has seen the end, or until the bound has passed.
bool WaitForEnd(sd_bus* bus, const EndWatch& watch, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + bound;
    while (!watch.ended) {
        // The match callback runs inside sd_bus_process and may set ended; a positive result means
        // a message was handled, so the loop drains the queue before checking the deadline.
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return false;
        }
        if (r > 0) {
            continue;
        }
        // The deadline is checked only once nothing is queued, so a bound of zero still reads what
        // has already arrived.
        Clock::time_point now = Clock::now();
        if (now >= deadline) {
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        // The +1 keeps a sub-microsecond remainder from becoming a zero timeout: with 400 ns left,
        // left is 0 µs and the wait is 1 µs.
        if (sd_bus_wait(bus, static_cast<uint64_t>(left.count()) + 1) < 0) {
            return false;
        }
    }
    // False on timeout; a bus error returns false earlier.
    return watch.ended;
}

int OnSessionRemoved(sd_bus_message* message, void* watch, sd_bus_error*) {
    auto* end = static_cast<EndWatch*>(watch);
    // Another account could address a SessionRemoved to this connection and so stop the kills.
    if (detail::IsBroadcastFrom(message, end->owner))
        end->ended = true;
    return 0;
}

// Outcome of one call that should end the session.
enum class Sent { Ok, Failed, AlreadyGone };

// kNoSuchSessionError means logind no longer knows the session, which LogoffSession treats as
// success; any other error is Failed.
Sent Outcome(int r, const BusError& error) {
    if (r >= 0) {
        return Sent::Ok;
    }
    return error.Is(detail::kNoSuchSessionError) ? Sent::AlreadyGone : Sent::Failed;
}

// A call that failed changes nothing worth waiting for; what has already arrived is still read.
std::chrono::milliseconds WaitAfter(Sent sent, std::chrono::milliseconds bound) {
    return sent == Sent::Ok ? bound : std::chrono::milliseconds(0);
}

}  // namespace

LogindSessions::LogindSessions(LogoffBounds bounds)
    : ids_(std::make_shared<SessionIds>()), bounds_(bounds) {}

std::unique_ptr<SessionNotifications> LogindSessions::RegisterSessionNotification(
    SessionEventHandler handler) {
    // Passes the shared ids_, so the numbers in events are the ones the other calls map back.
    return LogindNotifications::Create(ids_, std::move(handler));
}

std::vector<SessionInfo> LogindSessions::EnumerateSessions() {
    std::vector<SessionInfo> result;
    BusPtr bus = detail::OpenSystemBus();
    if (!bus) {
        return result;
    }
    auto sessions = detail::ListSessions(bus.get());
    if (!sessions) {
        return result;
    }
    for (const auto& session : *sessions) {
        detail::SessionState state = detail::LookUpSession(bus.get(), session.id);
        // A session whose lookup fails or that is not a user session is left out, rather than
        // failing the whole list.
        if (state.lookup == detail::SessionState::Lookup::Found && state.user) {
            result.push_back({ids_->IdOf(session.id), state.name, state.active});
        }
    }
    return result;
}

std::string LogindSessions::GetSessionUsername(uint32_t SessionID) {
    // Only numbers handed out by ids_ map back; an unknown one returns empty without opening a
    // bus.
    auto id = ids_->LogindIdOf(SessionID);
    if (!id) {
        return {};
    }
    BusPtr bus = detail::OpenSystemBus();
    if (!bus) {
        return {};
    }
    auto path = detail::GetSessionPath(bus.get(), *id);
    if (!path) {
        return {};
    }
    return detail::GetSessionString(bus.get(), *path, "Name").value_or("");
}

bool LogindSessions::LogoffSession(uint32_t SessionID) {
    auto id = ids_->LogindIdOf(SessionID);
    if (!id) {
        return false;
    }
    BusPtr bus = detail::OpenSystemBus();
    if (!bus) {
        return false;
    }
    // Subscribed before the first call, so the end cannot slip by unseen.
    auto owner = detail::GetNameOwner(bus.get(), kLogindName);
    if (!owner) {
        return false;
    }
    EndWatch watch{*owner};
    sd_bus_slot* raw = nullptr;
    // The id is spliced between single quotes, so an id containing a quote is refused before the
    // match is added; arg0 narrows the match to this session.
    std::string rule =
        "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
        "interface='org.freedesktop.login1.Manager',member='SessionRemoved',arg0='" +
        *id + "'";
    if (id->find('\'') != std::string::npos ||
        sd_bus_add_match(bus.get(), &raw, rule.c_str(), &OnSessionRemoved, &watch) < 0) {
        return false;
    }
    // The slot is declared after watch and is destroyed first, so the match is gone before the
    // callback's target is.
    detail::SlotPtr slot(raw);

    BusError terminateError;
    Sent sent = Outcome(
        sd_bus_call_method(bus.get(), kLogindName, kManagerPath, kManagerInterface,
                           "TerminateSession", terminateError.get(), nullptr, "s", id->c_str()),
        terminateError);
    // The session is already gone, so there is no end signal to wait for.
    if (sent == Sent::AlreadyGone) {
        return true;
    }
    // A failed TerminateSession still leads on to the kills, after reading only what has already
    // arrived.
    if (WaitForEnd(bus.get(), watch, WaitAfter(sent, bounds_.afterTerminate))) {
        return true;
    }
    // With the default bounds the longest total wait is 20000 + 5000 + 5000 = 30000 ms.
    for (int signal : {SIGTERM, SIGKILL}) {
        BusError killError;
        sent = Outcome(sd_bus_call_method(bus.get(), kLogindName, kManagerPath, kManagerInterface,
                                          "KillSession", killError.get(), nullptr, "ssi",
                                          id->c_str(), "all", signal),
                       killError);
        if (sent == Sent::AlreadyGone) {
            return true;
        }
        if (WaitForEnd(bus.get(), watch, WaitAfter(sent, bounds_.afterKill))) {
            return true;
        }
    }
    // No end was seen and no no-such-session reply came within any of the bounds.
    return false;
}

}  // namespace zub::sessions
