#pragma once

// The session notifications: logind's SessionNew, SessionRemoved and the changes of a session's
// Active property, turned into the session-change events of the service; and, when logind's name
// gets a new owner (a restart), the changes of the sessions that went by unannounced meanwhile.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sessions/LogindCalls.h"
#include "platform/sessions/SessionIds.h"
#include "platform/sessions/TerminalServices.h"

namespace zub::sessions {

class LogindNotifications final : public SessionNotifications {
  public:
    // Subscribes on a connection of its own and learns the sessions that exist already; nullptr
    // when the bus or logind cannot be reached.
    static std::unique_ptr<LogindNotifications> Create(std::shared_ptr<SessionIds> ids,
                                                       SessionEventHandler handler);

    int Fd() const override;
    short PollEvents() const override;
    int PollTimeoutMs() const override;
    bool Process() override;

    // For tests: the number of sessions it keeps.
    size_t KnownSessions() const { return known_.size(); }

  private:
    enum class Kind { New, Removed, ActiveChanged };
    // A signal of logind's as it arrived, only a prompt to ask logind; acted on outside sd-bus's
    // callbacks, so that the queries and the handler run from Process() itself.
    struct Signal {
        Kind kind;
        std::string id;
        std::string path;
    };
    // A user session that logind has confirmed.
    struct Known {
        std::string id;
        bool active = false;
    };

    LogindNotifications(std::shared_ptr<SessionIds> ids, SessionEventHandler handler,
                        detail::BusPtr bus);
    bool Subscribe();
    // Asks logind for the session and keeps it when it is a user session; nullptr otherwise.
    const Known* Learn(const std::string& id);
    void Act(const Signal& signal);
    // A session logind has begun: its logon, and its disconnect when its seat shows another.
    void Begin(const std::string& id);
    // Asks logind whether a session it keeps is active, with the event when that changed.
    void Recheck(const std::string& path, Known& known);
    // Brings the sessions it keeps in line with those logind lists now.
    void ListAgain();
    void Emit(const Known& session, int32_t event);
    // Whether a signal comes from logind itself, as it is now.
    bool FromLogind(sd_bus_message* message) const;

    static int OnSessionNew(sd_bus_message* message, void* self, sd_bus_error* error);
    static int OnSessionRemoved(sd_bus_message* message, void* self, sd_bus_error* error);
    static int OnPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error* error);
    static int OnNameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error* error);

    std::shared_ptr<SessionIds> ids_;
    SessionEventHandler handler_;
    detail::BusPtr bus_;
    std::vector<detail::SlotPtr> slots_;
    std::string owner_;                   // logind's unique name; empty while nobody owns it
    std::map<std::string, Known> known_;  // by object path
    std::vector<Signal> pending_;
    bool listOwed_ = false;  // logind's new owner has not been asked for its sessions yet
    bool connected_ = true;
};

}  // namespace zub::sessions
