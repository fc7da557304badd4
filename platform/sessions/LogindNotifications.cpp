#include "platform/sessions/LogindNotifications.h"

#include <poll.h>
#include <time.h>

#include <cstring>
#include <utility>

namespace zub::sessions {

using detail::BusPtr;
using detail::kLogindName;
using detail::kManagerInterface;
using detail::kManagerPath;

namespace {

// The sender must be logind's name: on the system bus nobody else can own it, so a local user
// cannot fake a logoff or a console switch by emitting signals of his own.
constexpr const char* kActiveRule =
    "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',path_namespace='/org/freedesktop/login1/session',"
    "arg0='org.freedesktop.login1.Session'";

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

// The new value of Active from PropertiesChanged: nullopt when it did not change, true in
// needsQuery when it changed without its value being sent.
std::optional<bool> ReadActive(sd_bus_message* message, bool& needsQuery) {
    needsQuery = false;
    std::optional<bool> active;
    if (sd_bus_message_skip(message, "s") < 0 ||
        sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}") < 0) {
        return std::nullopt;
    }
    while (sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0) {
            return std::nullopt;
        }
        if (std::strcmp(name, "Active") == 0) {
            int value = 0;
            if (sd_bus_message_read(message, "v", "b", &value) < 0) {
                return std::nullopt;
            }
            active = value != 0;
        } else if (sd_bus_message_skip(message, "v") < 0) {
            return std::nullopt;
        }
        if (sd_bus_message_exit_container(message) < 0) {
            return std::nullopt;
        }
    }
    if (sd_bus_message_exit_container(message) < 0 ||
        sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "s") < 0) {
        return active;
    }
    const char* invalidated = nullptr;
    while (sd_bus_message_read(message, "s", &invalidated) > 0) {
        if (std::strcmp(invalidated, "Active") == 0) {
            needsQuery = true;
        }
    }
    return active;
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
    // Listing after subscribing: a session that starts in between is seen at least once.
    auto sessions = detail::ListSessions(self->bus_.get());
    if (!sessions) {
        return nullptr;
    }
    for (const auto& session : *sessions) {
        self->Learn(session.id, session.path);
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
    return true;
}

void LogindNotifications::Learn(const std::string& id, const std::string& path) {
    auto sessionClass = detail::GetSessionString(bus_.get(), path, "Class");
    auto active = detail::GetSessionBool(bus_.get(), path, "Active");
    Known& known = known_[path];
    known.id = id;
    known.user = sessionClass == std::string(detail::kUserClass) && active.has_value();
    known.active = active.value_or(false);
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
        case Kind::New: {
            Learn(signal.id, signal.path);
            const Known& known = known_[signal.path];
            if (known.user) {
                Emit(known, WTS_SESSION_LOGON);
                // A logon on a seat that shows another session: logged on, not at the console.
                if (!known.active) {
                    Emit(known, WTS_CONSOLE_DISCONNECT);
                }
            }
            break;
        }
        case Kind::Removed: {
            auto found = known_.find(signal.path);
            if (found == known_.end()) {
                break;
            }
            Known known = found->second;
            known_.erase(found);
            if (known.user) {
                Emit(known, WTS_SESSION_LOGOFF);
            }
            break;
        }
        case Kind::ActiveChanged: {
            auto found = known_.find(signal.path);
            if (found == known_.end() || !found->second.user) {
                break;
            }
            std::optional<bool> active = signal.active;
            if (!active) {
                active = detail::GetSessionBool(bus_.get(), signal.path, "Active");
            }
            if (active && *active != found->second.active) {
                found->second.active = *active;
                Emit(found->second, *active ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT);
            }
            break;
        }
    }
}

void LogindNotifications::Emit(const Known& session, int32_t event) {
    handler_(ids_->IdOf(session.id), event);
}

int LogindNotifications::OnSessionNew(sd_bus_message* message, void* self, sd_bus_error*) {
    Signal signal{Kind::New, {}, {}, std::nullopt};
    if (ReadIdAndPath(message, signal.id, signal.path)) {
        static_cast<LogindNotifications*>(self)->pending_.push_back(std::move(signal));
    }
    return 0;
}

int LogindNotifications::OnSessionRemoved(sd_bus_message* message, void* self, sd_bus_error*) {
    Signal signal{Kind::Removed, {}, {}, std::nullopt};
    if (ReadIdAndPath(message, signal.id, signal.path)) {
        static_cast<LogindNotifications*>(self)->pending_.push_back(std::move(signal));
    }
    return 0;
}

int LogindNotifications::OnPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error*) {
    bool needsQuery = false;
    std::optional<bool> active = ReadActive(message, needsQuery);
    if (active || needsQuery) {
        const char* path = sd_bus_message_get_path(message);
        static_cast<LogindNotifications*>(self)->pending_.push_back(
            {Kind::ActiveChanged, {}, path ? path : "", active});
    }
    return 0;
}

}  // namespace zub::sessions
