#pragma once

// The session notifications: logind's SessionNew, SessionRemoved and the changes of a session's
// Active property, turned into the session-change events of the service.

#include <map>
#include <memory>
#include <optional>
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

  private:
    enum class Kind { New, Removed, ActiveChanged };
    // A signal as it arrived; acted on outside sd-bus's callbacks, so that the queries it needs
    // and the handler run from Process() itself.
    struct Signal {
        Kind kind;
        std::string id;
        std::string path;
        std::optional<bool> active;
    };
    struct Known {
        std::string id;
        bool user = false;
        bool active = false;
    };

    LogindNotifications(std::shared_ptr<SessionIds> ids, SessionEventHandler handler,
                        detail::BusPtr bus);
    bool Subscribe();
    void Learn(const std::string& id, const std::string& path);
    void Act(const Signal& signal);
    void Emit(const Known& session, int32_t event);

    static int OnSessionNew(sd_bus_message* message, void* self, sd_bus_error* error);
    static int OnSessionRemoved(sd_bus_message* message, void* self, sd_bus_error* error);
    static int OnPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error* error);

    std::shared_ptr<SessionIds> ids_;
    SessionEventHandler handler_;
    detail::BusPtr bus_;
    std::vector<detail::SlotPtr> slots_;
    std::map<std::string, Known> known_;  // by object path
    std::vector<Signal> pending_;
    bool connected_ = true;
};

}  // namespace zub::sessions
