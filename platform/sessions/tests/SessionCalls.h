#pragma once

// What the logind double recorded on one session object: how often a method was called on it.
// Throws std::runtime_error when the double cannot be asked.

#include <systemd/sd-bus.h>

#include <stdexcept>
#include <string>

#include "platform/sessions/LogindCalls.h"

namespace zub::sessions::test {

inline size_t SessionMethodCalls(const std::string& id, const std::string& method) {
    detail::BusPtr bus = detail::OpenSystemBus();
    if (!bus)
        throw std::runtime_error("no system bus");
    const std::string path = std::string(detail::kSessionPathPrefix) + "/" + id;
    detail::BusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus.get(), detail::kLogindName, path.c_str(),
                           "org.freedesktop.DBus.Mock", "GetMethodCalls", error.get(), &raw, "s",
                           method.c_str()) < 0) {
        throw std::runtime_error("GetMethodCalls failed on " + path + ": " +
                                 (error.get()->message ? error.get()->message : "?"));
    }
    detail::MessagePtr reply(raw);
    if (sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "(tav)") < 0)
        throw std::runtime_error("unexpected reply of GetMethodCalls");
    size_t calls = 0;
    while (sd_bus_message_skip(reply.get(), "(tav)") > 0)
        ++calls;
    return calls;
}

}  // namespace zub::sessions::test
