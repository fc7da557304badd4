/*
 * Maps logind session id strings to 32-bit numbers and back under one mutex, keeping two maps in
 * step so that each number has one name. A numeric id keeps its value when it is free; any other
 * id, or a numeric one whose number is taken, draws from next_, which skips taken numbers and
 * zero.
 */
#include "platform/sessions/SessionIds.h"

#include <charconv>

namespace zub::sessions {

namespace {

std::optional<uint32_t> NumericValue(const std::string& text) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // An empty string, trailing text, a sign, overflow or zero all give nullopt: "c1" and "2x"
    // fail, while "2" gives 2.
    if (text.empty() || ec != std::errc() || ptr != end || value == 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

uint32_t SessionIds::IdOf(const std::string& logindId) {
    std::lock_guard guard(mutex_);
    if (auto found = byName_.find(logindId); found != byName_.end()) {
        return found->second;
    }
    std::optional<uint32_t> id = NumericValue(logindId);
    if (!id || Taken(*id)) {
        // Zero is skipped should next_ wrap around; a taken number, such as a numeric id assigned
        // earlier, is stepped over.
        while (Taken(next_) || next_ == 0) {
            ++next_;
        }
        id = next_++;
    }
    byName_.emplace(logindId, *id);
    byNumber_.emplace(*id, logindId);
    return *id;
}

std::optional<std::string> SessionIds::LogindIdOf(uint32_t sessionId) const {
    std::lock_guard guard(mutex_);
    if (auto found = byNumber_.find(sessionId); found != byNumber_.end()) {
        return found->second;
    }
    return std::nullopt;
}

}  // namespace zub::sessions
