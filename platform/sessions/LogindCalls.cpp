#include "platform/sessions/LogindCalls.h"

#include <cstdlib>

namespace zub::sessions::detail {

BusPtr OpenSystemBus() {
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0) {
        return nullptr;
    }
    BusPtr bus(raw);
    sd_bus_set_method_call_timeout(
        bus.get(), std::chrono::duration_cast<std::chrono::microseconds>(kCallTimeout).count());
    return bus;
}

std::optional<std::vector<ListedSession>> ListSessions(sd_bus* bus) {
    BusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, kLogindName, kManagerPath, kManagerInterface, "ListSessions",
                           error.get(), &raw, "") < 0) {
        return std::nullopt;
    }
    MessagePtr reply(raw);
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
    return std::string(path);
}

std::optional<std::string> GetSessionString(sd_bus* bus, const std::string& path,
                                            const char* property) {
    BusError error;
    char* value = nullptr;
    if (sd_bus_get_property_string(bus, kLogindName, path.c_str(), kSessionInterface, property,
                                   error.get(), &value) < 0) {
        return std::nullopt;
    }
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
    return value != 0;
}

}  // namespace zub::sessions::detail
