#include "service/ZubPipeServer.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <set>

#include "pipes/PipeServer.h"
#include "platform/core/Environment.h"
#include "platform/pipe/PipePath.h"
#include "shared/ZubShared.h"

namespace zub::service {

namespace {

// Errors of the listener that concern one connection, not the pipe itself: the pipe is there
// and serves again once descriptors or memory are free.
bool RefusesOneClient(int Error) {
    return Error == EMFILE || Error == ENFILE || Error == ENOBUFS || Error == ENOMEM;
}

class TZubPipeServer final : public TServicePipe {
  public:
    explicit TZubPipeServer(std::chrono::milliseconds RetryPause) : FRetryPause(RetryPause) {}
    ~TZubPipeServer() override { Stop(); }

    bool Start(MessageHandler OnMessage, FailureHandler OnFailure) override {
        FOnFailure = std::move(OnFailure);
        FPath = pipe::PipeSocketPath(ServicePipeName);
        // A pipe folder too long for any socket address: name the folder.
        if (FPath.empty())
            FPath = env::PipeDir();
        try {
            FServer = std::make_unique<TPipeServer>();
            FServer->MaxMessageSize = static_cast<int64_t>(kMaxJoinedMessage);
            // A minute's notices are a few dozen bytes per user: a client a MiB behind has stopped
            // reading, and dropping it keeps many such connections from piling up memory.
            FServer->MaxQueueCost = int64_t{1} << 20;
            FServer->ListenerRetryPause = FRetryPause;
            FServer->SetPipeName(ServicePipeName);
            FServer->OnPipeMessage = [OnMessage](TObject*, uint32_t Pipe, TStream& Stream) {
                if (Stream.Size() <= 0)
                    return;
                Stream.SetPosition(0);
                OnMessage(Pipe, Stream.ReadString());
            };
            // The listener reports each failed try to make the pipe; it tries again by itself.
            FServer->OnPipeError = [this](TObject*, uint32_t, TPipeContext Context, int32_t Error) {
                if (Context == TPipeContext::pcListener)
                    ListenerFailed(Error);
            };
            FServer->SetActive(true);
            return FServer->Active();
        } catch (const std::exception& e) {
            FServer.reset();
            Report("Could not make the pipe " + FPath + ": " + e.what() + ".");
            return false;
        }
    }

    std::optional<uid_t> ClientUid(uint32_t Pipe) override {
        pipe::PeerCredentials credentials;
        if (!FServer || !FServer->ClientCredentials(Pipe, credentials))
            return std::nullopt;
        return credentials.uid;
    }

    void SendToAllClients(const std::string& Text) override {
        if (FServer)
            FServer->Broadcast(Text.data(), static_cast<int64_t>(Text.size()));
    }

    void Stop() override {
        if (!FServer)
            return;
        FServer->SetActive(false);
        FServer.reset();
    }

  private:
    void ListenerFailed(int Error) {
        const std::string reason = std::strerror(Error);
        Report(RefusesOneClient(Error) ? "The pipe " + FPath + " refused a client: " + reason + "."
                                       : "Could not make the pipe " + FPath + ": " + reason + ".");
    }

    // In the owner thread. A failure that repeats at every retry is told once.
    void Report(const std::string& Line) {
        if (FOnFailure && FReported.insert(Line).second)
            FOnFailure(Line);
    }

    const std::chrono::milliseconds FRetryPause;
    FailureHandler FOnFailure;
    std::string FPath;
    std::set<std::string> FReported;
    std::unique_ptr<TPipeServer> FServer;
};

}  // namespace

std::unique_ptr<TServicePipe> MakeZubPipeServer() {
    return MakeZubPipeServerWithRetryPause(kPipeRetryPause);
}

std::unique_ptr<TServicePipe> MakeZubPipeServerWithRetryPause(
    std::chrono::milliseconds RetryPause) {
    return std::make_unique<TZubPipeServer>(RetryPause);
}

}  // namespace zub::service
