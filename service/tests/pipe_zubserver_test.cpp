// The service's pipe server on real sockets: the bound of one joined message at its edge, and
// the one report of a pipe that cannot be made.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pipes/PipeClient.h"
#include "pipes/PipeStreams.h"
#include "pipes/tests/PipeTesting.h"
#include "platform/core/Environment.h"
#include "platform/pipe/PipePath.h"
#include "service/ZubPipeServer.h"
#include "shared/ZubShared.h"
#include "testsupport/Deadlines.h"
#include "testsupport/TempDir.h"

namespace zub::service::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Pumps the test thread, which owns server and clients, until done holds.
bool PumpUntil(const std::function<bool()>& done) {
    return zub::test::PumpUntil(done, zub::test::kWaitDeadline);
}

using zub::test::PumpFor;

// A client of the test thread, which also owns the server.
class Client {
  public:
    Client() { pipe_.SetPipeName(ServicePipeName); }
    bool Connect() { return pipe_.Connect(5000); }
    bool Send(const std::string& bytes) {
        return pipe_.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    bool Connected() const { return pipe_.IsConnected(); }

  private:
    TPipeClient pipe_;
};

// The listener retries after a failure every few milliseconds here, so that a failure that
// repeats is seen to repeat within a short test.
constexpr std::chrono::milliseconds kRetry{10};

class ZubPipe : public ::testing::Test {
  protected:
    ~ZubPipe() override {
        // Clients go before the servers whose events they still raise.
        clients_.clear();
        for (auto& server : servers_)
            server->Stop();
    }

    // A started server whose messages and failures land in the vectors given.
    TServicePipe& StartServer(std::vector<std::string>& messages,
                              std::vector<std::string>& failures) {
        servers_.push_back(MakeZubPipeServerWithRetryPause(kRetry));
        EXPECT_TRUE(servers_.back()->Start(
            [&messages](uint32_t, const std::string& bytes) { messages.push_back(bytes); },
            [&failures](const std::string& line) { failures.push_back(line); }));
        return *servers_.back();
    }

    Client& NewClient() {
        clients_.push_back(std::make_unique<Client>());
        return *clients_.back();
    }

    std::string SocketPath() const { return pipe::PipeSocketPath(ServicePipeName); }

    zub::test::TempDir dir_;
    zub::test::ScopedStores stores_{dir_};
    std::vector<std::unique_ptr<TServicePipe>> servers_;
    std::vector<std::unique_ptr<Client>> clients_;
};

TEST_F(ZubPipe, AJoinedMessageOfExactlyTheBoundIsTakenAndOneByteMoreDropsTheClient) {
    std::vector<std::string> messages, failures;
    StartServer(messages, failures);
    const std::string atBound(kMaxJoinedMessage, 'a');
    ASSERT_EQ(atBound.size(), 64u * 1024u);

    Client& fits = NewClient();
    ASSERT_TRUE(fits.Connect());
    ASSERT_TRUE(fits.Send(atBound));
    ASSERT_TRUE(PumpUntil([&] { return messages.size() == 1; }));
    EXPECT_EQ(messages[0], atBound);
    // Still served: its next message arrives as well.
    ASSERT_TRUE(fits.Send("40, ZUBsvc"));
    ASSERT_TRUE(PumpUntil([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages[1], "40, ZUBsvc");
    EXPECT_TRUE(fits.Connected());

    Client& over = NewClient();
    ASSERT_TRUE(over.Connect());
    ASSERT_TRUE(over.Send(atBound + "b"));
    ASSERT_TRUE(PumpUntil([&] { return !over.Connected(); }));
    // A message sent after the drop arrives; nothing of the dropped one came before it.
    ASSERT_TRUE(fits.Send("after"));
    ASSERT_TRUE(PumpUntil([&] { return messages.size() == 3; }));
    EXPECT_EQ(messages[2], "after");
    EXPECT_TRUE(fits.Connected());
    EXPECT_THAT(failures, IsEmpty());
}

TEST_F(ZubPipe, AMissingParentFolderIsReportedOnceWithPathAndReasonAndTheRetryServesLater) {
    const std::string folder = dir_.File("run/zub");
    zub::test::ScopedEnv pipes(env::kPipeDirVar, folder);
    std::vector<std::string> messages, failures;
    StartServer(messages, failures);
    ASSERT_TRUE(PumpUntil([&] { return !failures.empty(); }));
    // Many retries fail the same way meanwhile.
    PumpFor(30 * kRetry);
    EXPECT_THAT(failures, ElementsAre("Could not make the pipe " + SocketPath() +
                                      ": No such file or directory."));

    // Once the parent is there, the next retry makes the pipe.
    ASSERT_EQ(mkdir(dir_.File("run").c_str(), 0755), 0);
    Client& client = NewClient();
    ASSERT_TRUE(PumpUntil([&] { return client.Connect(); }));
    ASSERT_TRUE(client.Send("41, All"));
    ASSERT_TRUE(PumpUntil([&] { return messages.size() == 1; }));
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(ZubPipe, ASecondServerWhileTheFirstHoldsThePipeIsReportedAndTheFirstServesOn) {
    std::vector<std::string> firstMessages, firstFailures;
    StartServer(firstMessages, firstFailures);
    Client& early = NewClient();
    ASSERT_TRUE(early.Connect());

    std::vector<std::string> secondMessages, secondFailures;
    StartServer(secondMessages, secondFailures);
    ASSERT_TRUE(PumpUntil([&] { return !secondFailures.empty(); }));
    PumpFor(30 * kRetry);
    EXPECT_THAT(secondFailures, ElementsAre("Could not make the pipe " + SocketPath() +
                                            ": Address already in use."));

    Client& late = NewClient();
    ASSERT_TRUE(late.Connect());
    ASSERT_TRUE(early.Send("early"));
    ASSERT_TRUE(late.Send("late"));
    ASSERT_TRUE(PumpUntil([&] { return firstMessages.size() == 2; }));
    EXPECT_THAT(secondMessages, IsEmpty());
    EXPECT_THAT(firstFailures, IsEmpty());
}

}  // namespace
}  // namespace zub::service::test
