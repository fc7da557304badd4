#include "platform/sessions/LogindNotifications.h"

#include <poll.h>
#include <time.h>

#include <cstring>
#include <optional>
#include <set>
#include <utility>

namespace zub::sessions {

using detail::BusPtr;
using detail::kBusName;
using detail::kLogindName;
using detail::kManagerInterface;
using detail::kManagerPath;

namespace {

// The bus filters the broadcasts by these rules; a signal addressed to this connection passes
// them all, so every callback also checks where its signal comes from.
constexpr const char* kActiveRule =
    "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',path_namespace='/org/freedesktop/login1/session',"
    "arg0='org.freedesktop.login1.Session'";
// A restarted logind has a new unique name.
constexpr const char* kOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.login1'";

uint64_t MonotonicNowUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// Reads the id and the object path of SessionNew and SessionRemoved.
bool ReadIdAndPath(sd_bus_message* message, std::string& id, std::string& path) {
    const char* rawId = nullptr;
    const char* rawPath = nullptr;
    if (sd_bus_message_read(message, "so", &rawId, &rawPath) < 0) {
        return false;
    }
    id = rawId;
    path = rawPath;
    return true;
}

// Whether a PropertiesChanged names Active among the changed or the invalidated properties. The
// value it brings is not taken: logind is asked.
bool MentionsActive(sd_bus_message* message) {
    if (sd_bus_message_skip(message, "s") < 0 ||
        sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}") < 0) {
        return false;
    }
    bool mentioned = false;
    while (sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0 || sd_bus_message_skip(message, "v") < 0 ||
            sd_bus_message_exit_container(message) < 0) {
            return false;
        }
        mentioned = mentioned || std::strcmp(name, "Active") == 0;
    }
    if (sd_bus_message_exit_container(message) < 0 ||
        sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "s") < 0) {
        return mentioned;
    }
    const char* invalidated = nullptr;
    while (sd_bus_message_read(message, "s", &invalidated) > 0) {
        mentioned = mentioned || std::strcmp(invalidated, "Active") == 0;
    }
    return mentioned;
}

}  // namespace

LogindNotifications::LogindNotifications(std::shared_ptr<SessionIds> ids,
                                         SessionEventHandler handler, BusPtr bus)
    : ids_(std::move(ids)), handler_(std::move(handler)), bus_(std::move(bus)) {}

std::unique_ptr<LogindNotifications> LogindNotifications::Create(std::shared_ptr<SessionIds> ids,
                                                                 SessionEventHandler handler) {
    BusPtr bus = detail::OpenSystemBus();
    if (!bus) {
        return nullptr;
    }
    std::unique_ptr<LogindNotifications> self(
        new LogindNotifications(std::move(ids), std::move(handler), std::move(bus)));
    if (!self->Subscribe()) {
        return nullptr;
    }
    // Asking after subscribing: a change of owner in between is seen, and so is a session that
    // starts in between.
    auto owner = detail::GetNameOwner(self->bus_.get(), kLogindName);
    if (!owner) {
        return nullptr;
    }
    self->owner_ = *owner;
    auto sessions = detail::ListSessions(self->bus_.get());
    if (!sessions) {
        return nullptr;
    }
    for (const auto& session : *sessions) {
        self->Learn(session.id);
    }
    return self;
}

bool LogindNotifications::Subscribe() {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus_.get(), &slot, kLogindName, kManagerPath, kManagerInterface,
                            "SessionNew", &OnSessionNew, this) < 0) {
        return false;
    }
    slots_.emplace_back(slot);
    if (sd_bus_match_signal(bus_.get(), &slot, kLogindName, kManagerPath, kManagerInterface,
                            "SessionRemoved", &OnSessionRemoved, this) < 0) {
        return false;
    }
    slots_.emplace_back(slot);
    if (sd_bus_add_match(bus_.get(), &slot, kActiveRule, &OnPropertiesChanged, this) < 0) {
        return false;
    }
    slots_.emplace_back(slot);
    if (sd_bus_add_match(bus_.get(), &slot, kOwnerRule, &OnNameOwnerChanged, this) < 0) {
        return false;
    }
    slots_.emplace_back(slot);
    return true;
}

const LogindNotifications::Known* LogindNotifications::Learn(const std::string& id) {
    detail::SessionState state = detail::LookUpSession(bus_.get(), id);
    if (state.lookup != detail::SessionState::Lookup::Found || !state.user) {
        return nullptr;
    }
    Known& known = known_[state.path];
    known.id = id;
    known.active = state.active;
    return &known;
}

bool LogindNotifications::FromLogind(sd_bus_message* message) const {
    return detail::IsBroadcastFrom(message, owner_);
}

int LogindNotifications::Fd() const {
    return connected_ ? sd_bus_get_fd(bus_.get()) : -1;
}

short LogindNotifications::PollEvents() const {
    int events = connected_ ? sd_bus_get_events(bus_.get()) : 0;
    return static_cast<short>(events > 0 ? events : POLLIN);
}

int LogindNotifications::PollTimeoutMs() const {
    uint64_t until = 0;
    if (!connected_ || sd_bus_get_timeout(bus_.get(), &until) < 0 || until == UINT64_MAX) {
        return -1;
    }
    uint64_t now = MonotonicNowUsec();
    if (until <= now) {
        return 0;
    }
    return static_cast<int>((until - now + 999) / 1000);
}

bool LogindNotifications::Process() {
    while (connected_) {
        int r = sd_bus_process(bus_.get(), nullptr);
        if (r < 0 || sd_bus_is_open(bus_.get()) <= 0) {
            connected_ = false;
        }
        if (std::exchange(listOwed_, false)) {
            ListAgain();
        }
        std::vector<Signal> arrived = std::exchange(pending_, {});
        for (const Signal& signal : arrived) {
            Act(signal);
        }
        if (r <= 0) {
            break;
        }
    }
    return connected_;
}

void LogindNotifications::Act(const Signal& signal) {
    switch (signal.kind) {
        case Kind::New:
            // Kept already when the listing for a new owner of logind's name found it first.
            if (known_.count(signal.path) == 0) {
                Begin(signal.id);
            }
            break;
        case Kind::Removed: {
            auto found = known_.find(signal.path);
            if (found == known_.end()) {
                break;
            }
            // Gone unless logind still shows it; a logind that cannot answer has just said so.
            detail::SessionState state = detail::LookUpSession(bus_.get(), found->second.id);
            if (state.lookup == detail::SessionState::Lookup::Found) {
                break;
            }
            Known known = found->second;
            known_.erase(found);
            Emit(known, WTS_SESSION_LOGOFF);
            break;
        }
        case Kind::ActiveChanged: {
            auto found = known_.find(signal.path);
            if (found != known_.end()) {
                Recheck(found->first, found->second);
            }
            break;
        }
    }
}

void LogindNotifications::Begin(const std::string& id) {
    const Known* known = Learn(id);
    if (known) {
        Emit(*known, WTS_SESSION_LOGON);
        // A logon on a seat that shows another session: logged on, not at the console.
        if (!known->active) {
            Emit(*known, WTS_CONSOLE_DISCONNECT);
        }
    }
}

void LogindNotifications::Recheck(const std::string& path, Known& known) {
    std::optional<bool> active = detail::GetSessionBool(bus_.get(), path, "Active");
    if (active && *active != known.active) {
        known.active = *active;
        Emit(known, *active ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT);
    }
}

void LogindNotifications::ListAgain() {
    // A listing that fails (a logind that cannot answer yet) says nothing of the sessions: each
    // stays as it is until its next signal.
    auto listed = detail::ListSessions(bus_.get());
    if (!listed) {
        return;
    }
    std::set<std::string> shown;
    for (const auto& session : *listed) {
        shown.insert(session.path);
    }
    for (auto it = known_.begin(); it != known_.end();) {
        if (shown.count(it->first) != 0) {
            ++it;
            continue;
        }
        Known gone = it->second;
        it = known_.erase(it);
        Emit(gone, WTS_SESSION_LOGOFF);
    }
    for (const auto& session : *listed) {
        auto found = known_.find(session.path);
        if (found == known_.end()) {
            Begin(session.id);
        } else {
            Recheck(found->first, found->second);
        }
    }
}

void LogindNotifications::Emit(const Known& session, int32_t event) {
    handler_(ids_->IdOf(session.id), event);
}

int LogindNotifications::OnSessionNew(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* me = static_cast<LogindNotifications*>(self);
    Signal signal{Kind::New, {}, {}};
    if (me->FromLogind(message) && ReadIdAndPath(message, signal.id, signal.path)) {
        me->pending_.push_back(std::move(signal));
    }
    return 0;
}

int LogindNotifications::OnSessionRemoved(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* me = static_cast<LogindNotifications*>(self);
    Signal signal{Kind::Removed, {}, {}};
    if (me->FromLogind(message) && ReadIdAndPath(message, signal.id, signal.path)) {
        me->pending_.push_back(std::move(signal));
    }
    return 0;
}

int LogindNotifications::OnPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* me = static_cast<LogindNotifications*>(self);
    const char* path = sd_bus_message_get_path(message);
    if (me->FromLogind(message) && path && MentionsActive(message)) {
        me->pending_.push_back({Kind::ActiveChanged, {}, path});
    }
    return 0;
}

int LogindNotifications::OnNameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
    // The bus itself is the one sender that goes by a well-known name. Taken at once, not
    // queued: the signals after it in this same pass are judged by the new owner.
    auto* me = static_cast<LogindNotifications*>(self);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* now = nullptr;
    if (detail::IsBroadcastFrom(message, kBusName) &&
        sd_bus_message_read(message, "sss", &name, &before, &now) >= 0 &&
        std::strcmp(name, kLogindName) == 0) {
        me->owner_ = now;
        // What changed while logind was away was never announced; with nobody owning the name
        // there is nobody to ask.
        if (*now != '\0') {
            me->listOwed_ = true;
        }
    }
    return 0;
}

}  // namespace zub::sessions
