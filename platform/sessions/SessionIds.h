#pragma once

// Stable 32-bit ids for logind's session ids, which are strings ("2", "c1").

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zub::sessions {

// Gives each logind id one 32-bit id for the whole run and never gives that number to another
// logind id, so a session seen again keeps its number and a new one never takes an old one's.
// Safe to use from several threads.
class SessionIds {
  public:
    // A numeric logind id keeps its own number, when that is still free, so the logs match
    // loginctl; any other id gets the next number from kFirstAssigned on.
    static constexpr uint32_t kFirstAssigned = 0x80000000u;

    uint32_t IdOf(const std::string& logindId);
    // The logind id that was given sessionId; nullopt when none was.
    std::optional<std::string> LogindIdOf(uint32_t sessionId) const;

  private:
    bool Taken(uint32_t id) const { return byNumber_.count(id) != 0; }

    mutable std::mutex mutex_;
    std::map<std::string, uint32_t> byName_;
    std::map<uint32_t, std::string> byNumber_;
    uint32_t next_ = kFirstAssigned;
};

}  // namespace zub::sessions
