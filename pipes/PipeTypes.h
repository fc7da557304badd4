#pragma once

// What the pipe server and the pipe client share: the exception of misuse, the event types and the
// pipe name check.
//
// Error codes in the events are errno values where the named pipe gave Windows error codes (see
// pipes/PipeUtils.h). A pipe is named by its 32-bit connection id, which never repeats in a run.

#include <cstdint>
#include <functional>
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
using TOnPipeError = std::function<void(TObject* Sender, uint32_t Pipe, TPipeContext PipeContext,
                                        int32_t ErrorCode)>;
// The pipe folder let others change it, and its mode was set back to 0755.
using TOnPipeFolderMadeSafe = std::function<void(TObject* Sender, const std::string& Folder)>;

// Raises EPipeException "Invalid pipe name specified!" for an empty name, one with a backslash or
// one longer than 256 characters.
void ValidatePipeName(const std::string& Name);

}  // namespace zub
