#pragma once

// Helpers of the pipe tests: pumping the test thread's dispatcher until something holds, and raw
// peers that speak the wire format by hand.

#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "pipes/WriteQueue.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/pipe/Socket.h"
#include "testsupport/Deadlines.h"

namespace zub::test {

// Pumps the calling thread's dispatcher until done() holds or the time is up; returns done().
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = kWaitDeadline) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        dispatch::MsgWait(nullptr, dispatch::WakeMask::kAll, std::chrono::milliseconds(10));
        dispatch::Pump();
    }
    return true;
}

// Pumps for a while, for tests that check that something does not happen.
inline void PumpFor(std::chrono::milliseconds span) {
    PumpUntil([] { return false; }, span);
}

// Pumps until a pumped item throws an E; returns its text ("" when none came in time).
template <class E>
std::string PumpUntilThrown(std::chrono::milliseconds limit = kWaitDeadline) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        dispatch::MsgWait(nullptr, dispatch::WakeMask::kAll, std::chrono::milliseconds(10));
        try {
            dispatch::Pump();
        } catch (const E& e) {
            return e.what();
        }
    }
    return {};
}

inline std::string ControlPacket(uint32_t kind) {
    unsigned char bytes[16];
    EncodeControlPacket(kind, bytes);
    return std::string(reinterpret_cast<char*>(bytes), 16);
}

// Sends one record, waiting for room in short slices; false when the socket fails or is shut down
// (which is how a test stops a sender blocked on a full socket) or after limitMs.
inline bool SendRaw(int fd, const std::string& record, int limitMs = 30000 * kDeadlineScale) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        pipe::IoResult r = pipe::SendRecord(fd, record.data(), record.size());
        if (r.status != pipe::IoStatus::kWouldBlock)
            return r.status == pipe::IoStatus::kDone;
        if (std::chrono::steady_clock::now() > end)
            return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 50);
    }
}

// The next record on fd, waiting up to limit; false at the end of the stream or on timeout.
inline bool ReceiveRaw(int fd, std::string& record, int limitMs = 30000) {
    std::vector<char> buffer;
    for (;;) {
        pipe::IoResult r = pipe::ReceiveRecord(fd, buffer);
        if (r.status == pipe::IoStatus::kDone) {
            record.assign(buffer.data(), r.bytes);
            return true;
        }
        if (r.status != pipe::IoStatus::kWouldBlock)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, limitMs) <= 0)
            return false;
    }
}

inline std::string Payload(size_t n, char seed = 'a') {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i % 23);
    return s;
}

}  // namespace zub::test
