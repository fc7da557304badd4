// What the service logs about its pipe: why it cannot be made, and no more than a few lines of
// each kind that a client's messages cause.

#include "platform/core/Environment.h"
#include "platform/journal/EventLog.h"
#include "platform/pipe/PipePath.h"
#include "service/ZubPipeServer.h"
#include "service/tests/ServiceHarness.h"

namespace zub::service::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char kUnknownLine[] = "Unknown message type received.";
const char kRefusedLine[] = "Reset request from a client without administrator rights ignored.";

class ServicePipeLog : public ServiceHarness {
  protected:
    // The entries of the event log, as "type: text".
    std::vector<std::string> Events() const {
        std::vector<std::string> texts;
        for (const auto& entry : events_.Entries()) {
            EXPECT_EQ(entry.source, "ZUBService");
            texts.push_back(std::to_string(entry.eventType) + ": " + entry.message);
        }
        return texts;
    }
    // Sends every text from the user's client, then a reset from root, and waits for its answer,
    // which comes after all of them are handled.
    void SendAsUser(const std::vector<std::string>& texts) {
        const size_t answers = sent.Texts().size();
        for (const auto& text : texts)
            pipe.load()->Receive(kUserPipe, text);
        pipe.load()->Receive(kRootPipe, "40, ZUBsvc");
        ASSERT_TRUE(Eventually([&] { return sent.Texts().size() > answers; }));
    }
    size_t CountOf(const std::string& text) const {
        auto lines = log.Texts("WARNING");
        return std::count(lines.begin(), lines.end(), text);
    }

    journal::CapturingEventLog events_;
    journal::ScopedEventLog scopedEvents_{events_};
};

TEST_F(ServicePipeLog, AClientFloodWritesAFewLinesOfEachKindThenHowManyWereLeftOut) {
    Start();
    ASSERT_TRUE(Running());
    SendAsUser(std::vector<std::string>(200, "junk"));
    SendAsUser(std::vector<std::string>(100, "40, ZUBsvc"));
    EXPECT_EQ(CountOf(kUnknownLine), static_cast<size_t>(TLineBudget::kLinesPerPeriod));
    EXPECT_EQ(CountOf(kRefusedLine), static_cast<size_t>(TLineBudget::kLinesPerPeriod));

    // The end of the period brings the counts, without a further message.
    log.Clear();
    clock_.Advance(TLineBudget::kPeriod);
    ASSERT_TRUE(Eventually([&] { return log.Texts("WARNING").size() == 2; }));
    EXPECT_THAT(log.Texts("WARNING"),
                ElementsAre("Left out 95 more lines \"" + std::string(kRefusedLine) +
                                "\" from clients of uid 1000.",
                            "Left out 195 more lines \"" + std::string(kUnknownLine) +
                                "\" from clients of uid 1000."));
    // And the next period writes the first lines again.
    SendAsUser({"junk"});
    EXPECT_EQ(CountOf(kUnknownLine), 1u);
}

TEST_F(ServicePipeLog, AStopInsideThePeriodStillWritesHowManyLinesWereLeftOut) {
    Start();
    ASSERT_TRUE(Running());
    SendAsUser(std::vector<std::string>(12, "junk"));
    SendAsUser(std::vector<std::string>(6, "40, ZUBsvc"));
    log.Clear();
    Stop();
    EXPECT_THAT(log.Texts("WARNING"),
                ElementsAre("Left out 1 more line \"" + std::string(kRefusedLine) +
                                "\" from clients of uid 1000.",
                            "Left out 7 more lines \"" + std::string(kUnknownLine) +
                                "\" from clients of uid 1000."));
}

TEST_F(ServicePipeLog, TheAdministratorsClientHasABudgetOfItsOwn) {
    Start();
    ASSERT_TRUE(Running());
    SendAsUser(std::vector<std::string>(50, "junk"));
    log.Clear();
    pipe.load()->Receive(kRootPipe, "junk");
    pipe.load()->Receive(kRootPipe, "40, ZUBsvc");
    ASSERT_TRUE(Eventually([&] { return sent.Texts().size() == 2; }));
    EXPECT_THAT(log.Texts("WARNING"), ElementsAre(kUnknownLine));
}

TEST_F(ServicePipeLog, APipeFailureIsAnErrorInTheLogAndTheEventLog) {
    Start();
    ASSERT_TRUE(Running());
    pipe.load()->Fail("Could not make the pipe /run/zub/ZubPipe: Address already in use.");
    ASSERT_TRUE(Eventually([&] { return !log.Texts("ERROR").empty(); }));
    EXPECT_THAT(log.Texts("ERROR"),
                ElementsAre("Could not make the pipe /run/zub/ZubPipe: Address already in use."));
    EXPECT_THAT(
        Events(),
        ElementsAre("1: Could not make the pipe /run/zub/ZubPipe: Address already in use."));
}

TEST_F(ServicePipeLog, APipeWhoseParentFolderIsMissingIsLoggedOnceAfterTheStart) {
    zub::test::ScopedEnv pipes(env::kPipeDirVar, dir_.File("missing/zub"));
    const std::string line = "Could not make the pipe " + pipe::PipeSocketPath(ServicePipeName) +
                             ": No such file or directory.";
    Start(Fast(), [] { return MakeZubPipeServerWithRetryPause(10ms); });
    ASSERT_TRUE(Running());
    ASSERT_TRUE(Eventually([&] { return !log.Texts("ERROR").empty(); }));
    // The listener keeps trying meanwhile, and fails the same way.
    std::this_thread::sleep_for(300ms);
    EXPECT_THAT(log.Texts("ERROR"), ElementsAre(line));
    EXPECT_THAT(Events(), ElementsAre("1: " + line));
    Stop();
}

}  // namespace
}  // namespace zub::service::test
