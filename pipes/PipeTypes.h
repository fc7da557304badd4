#pragma once

// What the pipe server and the pipe client share: the exception of misuse, the event types and the
// pipe name check.
//
// Error codes in the events are errno values where the named pipe gave Windows error codes (see
// pipes/PipeUtils.h). A pipe is named by its 32-bit connection id, which never repeats in a run.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "pipes/PipeStreams.h"

namespace zub {

// Base of the components, the Sender of their events.
class TObject {
  public:
    virtual ~TObject() = default;
};

// Raised for misuse only, never for pipe I/O failures.
class EPipeException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kMsgCannotChangeActive =
    "Cannot change property while server is active!";
inline constexpr const char* kMsgCannotChangeConnected =
    "Cannot change property when client is connected!";
inline constexpr const char* kMsgInvalidPipeName = "Invalid pipe name specified!";
inline constexpr const char* kMsgWrongThread =
    "The notify window and the component window do not exist in the same thread!";

// Where an error arose.
enum class TPipeContext { pcListener, pcWorker };

using TOnPipeConnect = std::function<void(TObject* Sender, uint32_t Pipe)>;
using TOnPipeDisconnect = std::function<void(TObject* Sender, uint32_t Pipe)>;
// Stream holds the whole message from position 0 and is valid only during the handler.
using TOnPipeMessage = std::function<void(TObject* Sender, uint32_t Pipe, TStream& Stream)>;
using TOnPipeSent = std::function<void(TObject* Sender, uint32_t Pipe, uint32_t Size)>;
// A component's OnPipeSent. Its workers can tell from their own threads whether a handler is
// assigned, so that no worker waits on the owner thread, once for every record written, for a
// notice that nobody handles. Assigned in the owner thread like any event.
class TPipeSentEvent {
  public:
    TPipeSentEvent() = default;
    TPipeSentEvent(const TPipeSentEvent&) = delete;
    TPipeSentEvent& operator=(const TPipeSentEvent&) = delete;

    TPipeSentEvent& operator=(TOnPipeSent Handler) {
        FHandler = std::move(Handler);
        FAssigned->store(static_cast<bool>(FHandler), std::memory_order_release);
        return *this;
    }
    explicit operator bool() const { return static_cast<bool>(FHandler); }
    const TOnPipeSent& Handler() const { return FHandler; }
    // True while a handler is assigned; shared, so a worker may outlive its component.
    std::shared_ptr<const std::atomic<bool>> Assigned() const { return FAssigned; }

  private:
    TOnPipeSent FHandler;
    std::shared_ptr<std::atomic<bool>> FAssigned = std::make_shared<std::atomic<bool>>(false);
};

using TOnPipeError = std::function<void(TObject* Sender, uint32_t Pipe, TPipeContext PipeContext,
                                        int32_t ErrorCode)>;

// Raises EPipeException "Invalid pipe name specified!" for an empty name, one with a backslash or
// one longer than 256 characters.
void ValidatePipeName(const std::string& Name);

}  // namespace zub
