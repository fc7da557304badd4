#include <gtest/gtest.h>

#include "platform/sessions/SessionIds.h"

namespace zub::sessions {
namespace {

TEST(SessionIds, NumericIdsKeepTheirNumberOthersGetFreshOnes) {
    SessionIds ids;
    EXPECT_EQ(ids.IdOf("2"), 2u);
    EXPECT_EQ(ids.IdOf("c1"), SessionIds::kFirstAssigned);
    EXPECT_EQ(ids.IdOf("c2"), SessionIds::kFirstAssigned + 1);
    EXPECT_EQ(ids.IdOf("2"), 2u);
    EXPECT_EQ(ids.IdOf("c1"), SessionIds::kFirstAssigned);
    EXPECT_EQ(ids.LogindIdOf(2u), "2");
    EXPECT_EQ(ids.LogindIdOf(SessionIds::kFirstAssigned + 1), "c2");
    EXPECT_EQ(ids.LogindIdOf(3u), std::nullopt);
}

TEST(SessionIds, ANumberIsNeverGivenToASecondId) {
    SessionIds ids;
    // "02" reads as 2 but is another logind id; "2" must then get a number of its own.
    EXPECT_EQ(ids.IdOf("02"), 2u);
    uint32_t two = ids.IdOf("2");
    EXPECT_NE(two, 2u);
    // The next assigned number skips one that a numeric id holds already.
    uint32_t taken = SessionIds::kFirstAssigned + 1;
    EXPECT_EQ(ids.IdOf(std::to_string(taken)), taken);
    EXPECT_EQ(ids.IdOf("c9"), taken + 1);
    for (const char* odd : {"", "0", "4294967296", "-1", " 5"}) {
        EXPECT_GE(ids.IdOf(odd), SessionIds::kFirstAssigned) << '"' << odd << '"';
    }
    EXPECT_EQ(ids.LogindIdOf(two), "2");
}

}  // namespace
}  // namespace zub::sessions
