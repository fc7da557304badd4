#include "service/ZubPipeServer.h"

#include <exception>

#include "pipes/PipeServer.h"
#include "shared/ZubShared.h"

namespace zub::service {

namespace {

class TZubPipeServer final : public TServicePipe {
  public:
    ~TZubPipeServer() override { Stop(); }

    bool Start(MessageHandler OnMessage) override {
        try {
            FServer = std::make_unique<TPipeServer>();
            FServer->MaxMessageSize = static_cast<int64_t>(kMaxJoinedMessage);
            // A minute's notices are a few dozen bytes per user: a client a MiB behind has stopped
            // reading, and dropping it keeps many such connections from piling up memory.
            FServer->MaxQueueCost = int64_t{1} << 20;
            FServer->SetPipeName(ServicePipeName);
            FServer->OnPipeMessage = [OnMessage](TObject*, uint32_t Pipe, TStream& Stream) {
                if (Stream.Size() <= 0)
                    return;
                Stream.SetPosition(0);
                OnMessage(Pipe, Stream.ReadString());
            };
            FServer->SetActive(true);
            return FServer->Active();
        } catch (const std::exception&) {
            FServer.reset();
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
    std::unique_ptr<TPipeServer> FServer;
};

}  // namespace

std::unique_ptr<TServicePipe> MakeZubPipeServer() {
    return std::make_unique<TZubPipeServer>();
}

}  // namespace zub::service
