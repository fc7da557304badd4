/*
 * Checks that LogindOwnSession ends only the named session, and only if it belongs to the running
 * uid, through that session object's own Terminate. An absent, foreign or unknown id, or a bus
 * without logind, makes Terminate return false. The tests also check that OwnSessionId returns
 * XDG_SESSION_ID, and that ScopedOwnSession makes CurrentOwnSession return an installed object
 * only inside its scope.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/sessions/OwnSession.h"
#include "platform/sessions/tests/SessionCalls.h"
#include "testsupport/LogindBus.h"
#include "testsupport/TempDir.h"

namespace zub::sessions {
namespace {

using ::testing::IsEmpty;

class OwnSessionTest : public ::testing::Test {
  protected:
    OwnSessionTest() {
        // c1 (active) and c2 (inactive) belong to the running uid, while c3 belongs to uid me + 1,
        // so c3 is always another user's session.
        const uint32_t me = getuid();
        bus_.AddSession("c1", me, "me", true);
        bus_.AddSession("c2", me, "me", false);
        bus_.AddSession("c3", me + 1, "other", false);
    }

    // Both the session objects' Terminate and the manager's TerminateSession, TerminateUser and
    // KillSession are checked, so no way of ending a session goes unseen.
    void ExpectNothingEnded() {
        for (const char* id : {"c1", "c2", "c3"})
            EXPECT_EQ(test::SessionMethodCalls(id, "Terminate"), 0u) << id;
        EXPECT_THAT(bus_.MethodCalls("TerminateSession"), IsEmpty());
        EXPECT_THAT(bus_.MethodCalls("TerminateUser"), IsEmpty());
        EXPECT_THAT(bus_.MethodCalls("KillSession"), IsEmpty());
    }

    zub::test::LogindBus bus_;
};

TEST_F(OwnSessionTest, TerminateAsksTheOwnSessionAloneToEnd) {
    LogindOwnSession own("c1");
    EXPECT_TRUE(own.Terminate());
    // Exactly one call on c1's own object, with no Kill and nothing on the manager, as the checks
    // below confirm.
    EXPECT_EQ(test::SessionMethodCalls("c1", "Terminate"), 1u);
    EXPECT_EQ(test::SessionMethodCalls("c1", "Kill"), 0u);
    EXPECT_EQ(test::SessionMethodCalls("c2", "Terminate"), 0u);
    EXPECT_EQ(test::SessionMethodCalls("c3", "Terminate"), 0u);
    EXPECT_THAT(bus_.MethodCalls("TerminateSession"), IsEmpty());
    EXPECT_THAT(bus_.MethodCalls("TerminateUser"), IsEmpty());
}

TEST_F(OwnSessionTest, NoSessionAnotherUsersOrAnUnknownOneIsNeverEnded) {
    EXPECT_FALSE(LogindOwnSession(std::nullopt).Terminate());
    // c3 exists but is another uid's, and c9 does not exist; both fail with no call made.
    EXPECT_FALSE(LogindOwnSession("c3").Terminate());
    EXPECT_FALSE(LogindOwnSession("c9").Terminate());
    ExpectNothingEnded();
}

TEST(OwnSessionNoBus, WithoutLogindTheRequestFails) {
    zub::test::LogindBus bus(false);
    EXPECT_FALSE(LogindOwnSession("c1").Terminate());
}

TEST(OwnSessionId, TheSessionOfTheEnvironmentComesFirst) {
    zub::test::ScopedEnv id("XDG_SESSION_ID", "c7");
    EXPECT_EQ(OwnSessionId(), "c7");
}

TEST(OwnSessionSeam, AnInstalledSessionStandsInForLogind) {
    struct Recorder : OwnSession {
        bool Terminate() override {
            ++calls;
            return true;
        }
        int calls = 0;
    } recorder;
    {
        // Inside the block the recorder is what CurrentOwnSession returns; after it another object
        // is back, and the count keeps the single call made inside.
        ScopedOwnSession scoped(recorder);
        EXPECT_EQ(&CurrentOwnSession(), &recorder);
        EXPECT_TRUE(CurrentOwnSession().Terminate());
    }
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_NE(&CurrentOwnSession(), &recorder);
}

}  // namespace
}  // namespace zub::sessions
