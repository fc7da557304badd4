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
    // The pipe cannot serve: the whole line to log, with the pipe's path and the reason. Each
    // line comes once per run, however often the server retries and fails the same way.
    using FailureHandler = std::function<void(const std::string& Line)>;

    virtual ~TServicePipe() = default;

    // In the owner thread: starts serving; messages and failures reach their handlers in this
    // thread while it pumps its dispatcher. False when the server could not start at all (the
    // failure is reported all the same).
    virtual bool Start(MessageHandler OnMessage, FailureHandler OnFailure = {}) = 0;
    // The uid of the client's process (SO_PEERCRED); nullopt when the pipe is not connected.
    virtual std::optional<uid_t> ClientUid(uint32_t Pipe) = 0;
    // Writes the text to every connected client; from any thread, also while clients come and go.
    virtual void SendToAllClients(const std::string& Text) = 0;
    // In the owner thread: ends every client and the listener.
    virtual void Stop() = 0;
};

using PipeFactory = std::function<std::unique_ptr<TServicePipe>()>;

}  // namespace zub::service
