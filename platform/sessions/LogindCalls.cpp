/*
 * Thin sd-bus calls to systemd-logind and the bus daemon; each takes an open connection and turns
 * failure into nullopt or a default state. OpenSystemBus sets a method-call timeout on the new
 * connection. ListSessions, GetSessionPath and LookUpSession call logind's manager, and
 * LookUpSession then reads the session's properties with a single GetAll. GetNameOwner and
 * IsBroadcastFrom let callers accept a signal only from the name's current unique owner. Replies
 * are held in MessagePtr so they are released on every return path, and strings read from them are
 * copied before that.
 */
#include "platform/sessions/LogindCalls.h"

#include <cstdlib>
#include <cstring>

namespace zub::sessions::detail {

BusPtr OpenSystemBus() {
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0) {
        return nullptr;
    }
    BusPtr bus(raw);
    // sd-bus takes the timeout in microseconds, so kCallTimeout of 5 s becomes 5000000.
    sd_bus_set_method_call_timeout(
        bus.get(), std::chrono::duration_cast<std::chrono::microseconds>(kCallTimeout).count());
    return bus;
}

std::optional<std::vector<ListedSession>> ListSessions(sd_bus* bus) {
    BusError error;
    sd_bus_message* raw = nullptr;
    // The empty signature sends no arguments.
    if (sd_bus_call_method(bus, kLogindName, kManagerPath, kManagerInterface, "ListSessions",
                           error.get(), &raw, "") < 0) {
        return std::nullopt;
    }
    MessagePtr reply(raw);
    // Each entry is (susso): id, uid, user, seat and path. Only id and path are kept.
    if (sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "(susso)") < 0) {
        return std::nullopt;
    }
    std::vector<ListedSession> sessions;
    const char* id = nullptr;
    uint32_t uid = 0;
    const char* user = nullptr;
    const char* seat = nullptr;
    const char* path = nullptr;
    int r;
    // The read returns 0 after the last entry and a negative value on a malformed one, which
    // discards the whole list. The strings are copied into ListedSession before the reply is
    // released.
    while ((r = sd_bus_message_read(reply.get(), "(susso)", &id, &uid, &user, &seat, &path)) > 0) {
        sessions.push_back({id, path});
    }
    if (r < 0) {
        return std::nullopt;
    }
    return sessions;
}

std::optional<std::string> GetSessionPath(sd_bus* bus, const std::string& id) {
    BusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, kLogindName, kManagerPath, kManagerInterface, "GetSession",
                           error.get(), &raw, "s", id.c_str()) < 0) {
        return std::nullopt;
    }
    MessagePtr reply(raw);
    const char* path = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &path) < 0) {
        return std::nullopt;
    }
    // path points into the reply, so it is copied before MessagePtr releases the message.
    return std::string(path);
}

namespace {

// Reads Name, Class and Active out of the session's properties (a{sv}); false when the reply does
// not parse.
bool ReadSessionProperties(sd_bus_message* reply, SessionState& state) {
    if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}") < 0)
        return false;
    bool haveName = false, haveClass = false, haveActive = false;
    int r;
    // enter_container returns 0 after the last dict entry, ending the loop; a negative value ends
    // it as a parse failure.
    while ((r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* property = nullptr;
        if (sd_bus_message_read(reply, "s", &property) < 0)
            return false;
        // Name and Class both hold string variants, so they share one read and are told apart by
        // their first letter.
        if (std::strcmp(property, "Name") == 0 || std::strcmp(property, "Class") == 0) {
            const char* value = nullptr;
            if (sd_bus_message_read(reply, "v", "s", &value) < 0)
                return false;
            if (property[0] == 'N') {
                state.name = value;
                haveName = true;
            } else {
                // Class is reduced to whether it equals kUserClass; "greeter", for example, gives
                // false.
                state.user = std::strcmp(value, kUserClass) == 0;
                haveClass = true;
            }
        } else if (std::strcmp(property, "Active") == 0) {
            int value = 0;
            if (sd_bus_message_read(reply, "v", "b", &value) < 0)
                return false;
            state.active = value != 0;
            haveActive = true;
        } else if (sd_bus_message_skip(reply, "v") < 0) {
            return false;
        }
        if (sd_bus_message_exit_container(reply) < 0)
            return false;
    }
    // All three properties must have been seen; a reply that lacks any of them counts as
    // unreadable.
    return r >= 0 && haveName && haveClass && haveActive;
}

}  // namespace

SessionState LookUpSession(sd_bus* bus, const std::string& id) {
    SessionState state;
    BusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, kLogindName, kManagerPath, kManagerInterface, "GetSession",
                           error.get(), &raw, "s", id.c_str()) < 0) {
        // Only logind's NoSuchSession error marks the id as unknown. Any other failure, such as a
        // timeout, stays Lookup::Failed, so callers can tell a missing session from one they could
        // not ask about.
        if (error.Is(kNoSuchSessionError))
            state.lookup = SessionState::Lookup::NoSuchSession;
        return state;
    }
    MessagePtr reply(raw);
    const char* path = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &path) < 0)
        return state;
    // Once GetSession succeeds, the path is kept even if the property call below fails.
    state.path = path;
    BusError propertiesError;
    raw = nullptr;
    if (sd_bus_call_method(bus, kLogindName, path, "org.freedesktop.DBus.Properties", "GetAll",
                           propertiesError.get(), &raw, "s", kSessionInterface) < 0) {
        return state;
    }
    MessagePtr properties(raw);
    // Properties are read into a copy, so a reply that fails partway returns state with only the
    // path set, still marked Failed.
    SessionState read = state;
    if (ReadSessionProperties(properties.get(), read)) {
        read.lookup = SessionState::Lookup::Found;
        return read;
    }
    return state;
}

std::optional<std::string> GetNameOwner(sd_bus* bus, const char* name) {
    BusError error;
    sd_bus_message* raw = nullptr;
    // Asks the bus daemon itself; a name with no owner makes the call fail, which gives nullopt.
    if (sd_bus_call_method(bus, kBusName, "/org/freedesktop/DBus", kBusName, "GetNameOwner",
                           error.get(), &raw, "s", name) < 0) {
        return std::nullopt;
    }
    MessagePtr reply(raw);
    const char* owner = nullptr;
    if (sd_bus_message_read(reply.get(), "s", &owner) < 0)
        return std::nullopt;
    return std::string(owner);
}

bool IsBroadcastFrom(sd_bus_message* message, const std::string& uniqueName) {
    const char* sender = sd_bus_message_get_sender(message);
    // A signal with a destination, one with no sender, and an empty uniqueName (owner unknown)
    // never match.
    return sd_bus_message_get_destination(message) == nullptr && sender && !uniqueName.empty() &&
           uniqueName == sender;
}

std::optional<std::string> GetSessionString(sd_bus* bus, const std::string& path,
                                            const char* property) {
    BusError error;
    char* value = nullptr;
    if (sd_bus_get_property_string(bus, kLogindName, path.c_str(), kSessionInterface, property,
                                   error.get(), &value) < 0) {
        return std::nullopt;
    }
    // sd_bus_get_property_string allocates value with malloc, so it is copied and then freed here.
    std::string result(value);
    free(value);
    return result;
}

std::optional<bool> GetSessionBool(sd_bus* bus, const std::string& path, const char* property) {
    BusError error;
    int value = 0;
    if (sd_bus_get_property_trivial(bus, kLogindName, path.c_str(), kSessionInterface, property,
                                    error.get(), 'b', &value) < 0) {
        return std::nullopt;
    }
    // The D-Bus boolean is read into an int, and any nonzero value counts as true.
    return value != 0;
}

}  // namespace zub::sessions::detail
