#pragma once

// Small RAII helpers over sd-bus for talking to systemd-logind; internal to this library.

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zub::sessions::detail {

inline constexpr const char* kLogindName = "org.freedesktop.login1";
inline constexpr const char* kManagerPath = "/org/freedesktop/login1";
inline constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
inline constexpr const char* kSessionPathPrefix = "/org/freedesktop/login1/session";
inline constexpr const char* kNoSuchSessionError = "org.freedesktop.login1.NoSuchSession";
inline constexpr const char* kBusName = "org.freedesktop.DBus";

// Calls that logind does not answer within this fail, so no thread hangs on a stuck bus.
inline constexpr std::chrono::seconds kCallTimeout{5};

struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusClose>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// An sd_bus_error that frees itself.
class BusError {
  public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    sd_bus_error* get() { return &error_; }
    bool Is(const char* name) const { return sd_bus_error_has_name(&error_, name); }

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// A new connection to the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set); nullptr on failure.
BusPtr OpenSystemBus();

struct ListedSession {
    std::string id;
    std::string path;
};

// logind's ListSessions; nullopt when the call fails.
std::optional<std::vector<ListedSession>> ListSessions(sd_bus* bus);

// The object path of a logind session id; nullopt when logind does not know it.
std::optional<std::string> GetSessionPath(sd_bus* bus, const std::string& id);

// What logind says of one session id.
struct SessionState {
    enum class Lookup { Found, NoSuchSession, Failed };
    Lookup lookup = Lookup::Failed;
    std::string path;
    std::string name;   // the account's name
    bool user = false;  // of the class kUserClass
    bool active = false;
};

// Asks logind for the session: GetSession, then the session's properties.
SessionState LookUpSession(sd_bus* bus, const std::string& id);

// The unique name that owns a well-known name now; nullopt when none does or the bus cannot say.
std::optional<std::string> GetNameOwner(sd_bus* bus, const char* name);

// Any account may send a signal to a connection, and the bus applies match rules to broadcasts
// only: a signal speaks for its sender only when it is a broadcast (no destination) and its
// sender is uniqueName, the one connection that owns the name it claims to come from.
bool IsBroadcastFrom(sd_bus_message* message, const std::string& uniqueName);

std::optional<std::string> GetSessionString(sd_bus* bus, const std::string& path,
                                            const char* property);
std::optional<bool> GetSessionBool(sd_bus* bus, const std::string& path, const char* property);

// Only sessions of this class are people at the computer; greeters and lock screens are not.
inline constexpr const char* kUserClass = "user";

}  // namespace zub::sessions::detail
