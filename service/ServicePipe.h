#pragma once

// The pipe server as the service uses it: one server on "ZubPipe", owned by the service thread,
// whose messages arrive in that thread and whose clients every text goes to.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zub::service {

// The most that one joined message from a client may grow to; a client that sends more is
// dropped, so that no local user can exhaust the service's memory.
inline constexpr size_t kMaxJoinedMessage = 64 * 1024;

class TServicePipe {
  public:
    // One whole message of a client, with the client's pipe id.
    using MessageHandler = std::function<void(uint32_t Pipe, const std::string& Bytes)>;

    virtual ~TServicePipe() = default;

    // In the owner thread: starts serving; messages reach OnMessage in this thread while it
    // pumps its dispatcher. False when the server could not start.
    virtual bool Start(MessageHandler OnMessage) = 0;
    // The uid of the client's process (SO_PEERCRED); nullopt when the pipe is not connected.
    virtual std::optional<uid_t> ClientUid(uint32_t Pipe) = 0;
    // Writes the text to every connected client; from any thread, also while clients come and go.
    virtual void SendToAllClients(const std::string& Text) = 0;
    // In the owner thread: ends every client and the listener.
    virtual void Stop() = 0;
};

using PipeFactory = std::function<std::unique_ptr<TServicePipe>()>;

}  // namespace zub::service
