// Reaching the shared store: which host names are handed to libpq, how fast a connection fails,
// how long a failure is remembered, and what a lost connection does.

#include <libpq-fe.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/registry/tests/pg_fixture.h"

namespace zub::registry::test {
namespace {

using std::chrono::steady_clock;

double SecondsSince(steady_clock::time_point start) {
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

TEST(PgHostNames, OnlyHostNamesAndAddressesAreHandedOn) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"127.0.0.1", true},
        {"::1", true},
        {"db.example", true},
        {"FILESERVER", true},
        {"my_pc-2.lan", true},
        {"host dbname=x", false},
        {"a'b", false},
        {"", false},
        {"-x", false},
        {"x-", false},
        {std::string(300, 'a'), false},
        {std::string(64, 'a') + ".example", false},
        {"a..b", false},
        {"/tmp/socket", false},
        {"host=evil", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"fe80::1%eth0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pg::IsValidHostName(c.name), c.valid) << c.name;
}

TEST_F(PgRegistryTest, HostileNamesAreRefusedWithoutAConnectionAttempt) {
    for (const std::string name : {"host dbname=x", "a'b", "", "-x", "\\\\", "\\\\a b"}) {
        uint64_t attempts = pg::ConnectAttempts();
        Registry r;
        EXPECT_FALSE(r.RegistryConnect(name)) << name;
        EXPECT_EQ(pg::ConnectAttempts(), attempts) << name;
    }
    Registry r;
    EXPECT_FALSE(r.RegistryConnect(std::string(300, 'a')));
    EXPECT_EQ(r.LastStatus(), Status::InvalidArgument);
    // Leading backslashes are the Windows form of a computer name and are dropped.
    EXPECT_TRUE(r.RegistryConnect("\\\\127.0.0.1"));
}

TEST_F(PgRegistryTest, ARefusedPortFailsAtOnceAndTheFailureIsRemembered) {
    zub::test::ClosedPort closed;
    zub::test::ScopedEnv port("PGPORT", closed.Port());
    uint64_t attempts = pg::ConnectAttempts();
    auto start = steady_clock::now();
    Registry r;
    EXPECT_FALSE(r.RegistryConnect(kHost));
    EXPECT_EQ(r.LastStatus(), Status::ConnectFailed);
    EXPECT_LT(SecondsSince(start), 2.0);
    // A reload of 1,000 users makes one attempt, not 1,000.
    for (int i = 0; i < 1000; ++i) {
        Registry again;
        ASSERT_FALSE(again.RegistryConnect(kHost));
    }
    EXPECT_EQ(pg::ConnectAttempts() - attempts, 1u);
    EXPECT_LT(SecondsSince(start), 5.0);
}

TEST_F(PgRegistryTest, TheFailureIsForgottenAfterItsHoldAndDoesNotHideAnotherPort) {
    FakeClock clock;
    clock.SetLocal(2026, 3, 2, 10, 0, 0);
    ScopedClock installed(clock);
    zub::test::ClosedPort closed;
    {
        zub::test::ScopedEnv port("PGPORT", closed.Port());
        Registry r;
        EXPECT_FALSE(r.RegistryConnect(kHost));
    }
    // The server's own port is another connection: not affected.
    Registry good;
    EXPECT_TRUE(good.RegistryConnect(kHost));

    zub::test::ScopedEnv port("PGPORT", closed.Port());
    uint64_t attempts = pg::ConnectAttempts();
    clock.Advance(pg::kFailureHold - std::chrono::seconds(1));
    Registry r;
    EXPECT_FALSE(r.RegistryConnect(kHost));
    EXPECT_EQ(pg::ConnectAttempts(), attempts);
    clock.Advance(std::chrono::seconds(2));
    EXPECT_FALSE(r.RegistryConnect(kHost));
    EXPECT_EQ(pg::ConnectAttempts(), attempts + 1);
}

// A server that accepts the connection but never answers: the connect timeout bounds the wait,
// libpq's own PGCONNECT_TIMEOUT when set above 0, else the store's short default.
TEST_F(PgRegistryTest, ASilentServerFailsWithinTheConnectTimeout) {
    zub::test::SilentPort silent;
    zub::test::ScopedEnv port("PGPORT", silent.Port());
    {
        zub::test::ScopedEnv timeout("PGCONNECT_TIMEOUT", "2");
        auto start = steady_clock::now();
        Registry r;
        EXPECT_FALSE(r.RegistryConnect(kHost));
        EXPECT_EQ(r.LastStatus(), Status::ConnectFailed);
        double took = SecondsSince(start);
        EXPECT_GT(took, 1.5);
        EXPECT_LT(took, 2.0 + 3.0);
    }
    // Unset, or libpq's "wait for ever" (0): the store's default bounds it all the same.
    for (const char* setting : {"", "0"}) {
        SCOPED_TRACE(setting);
        pg::ForgetFailures();
        zub::test::ScopedEnv timeout("PGCONNECT_TIMEOUT", setting);
        auto start = steady_clock::now();
        Registry r;
        EXPECT_FALSE(r.RegistryConnect(kHost));
        double took = SecondsSince(start);
        double bound = std::chrono::duration<double>(pg::kDefaultConnectTimeout).count();
        EXPECT_GT(took, bound - 0.5);
        EXPECT_LT(took, bound + 3.0);
    }
}

// A connection the server ended while it was idle (a restart, an administrator) is noticed
// before the next call, which connects again.
TEST_F(PgRegistryTest, AConnectionEndedWhileIdleIsReplacedUnnoticed) {
    Registry r;
    ASSERT_TRUE(r.RegistryConnect(kHost));
    ASSERT_TRUE(r.OpenKey("System\\ZUB\\Users\\Alice", true));
    ASSERT_TRUE(r.WriteInteger("ZubControl", 1));
    ASSERT_TRUE(r.CloseKey());
    KillStoreConnections();
    uint64_t attempts = pg::ConnectAttempts();
    ASSERT_TRUE(r.OpenKey("\\System\\ZUB\\Users\\Alice", false)) << StatusText(r.LastStatus());
    int32_t control = 0;
    EXPECT_TRUE(r.ReadInteger("ZubControl", control));
    EXPECT_EQ(control, 1);
    EXPECT_EQ(pg::ConnectAttempts(), attempts + 1);
}

// A database without the tables gets them from the first computer that connects.
TEST_F(PgRegistryTest, TheSchemaIsMadeWhenMissing) {
    KillStoreConnections();
    ASSERT_TRUE(Server().Psql("DROP TABLE key_values, keys"));
    Registry r;
    ASSERT_TRUE(r.RegistryConnect(kHost));
    ASSERT_TRUE(r.OpenKey("Fresh", true));
    std::string out;
    ASSERT_TRUE(Server().Psql("SELECT count(*) FROM keys", &out));
    EXPECT_EQ(out, "1\n");
}

// The rights the README asks for are enough once the tables exist; without them and without the
// tables a computer cannot connect, and that failure is remembered like any other.
TEST_F(PgRegistryTest, ARoleWithTableRightsOnlyWorksOnMadeTables) {
    ASSERT_TRUE(
        Server().Psql("DROP ROLE IF EXISTS zub_limited; CREATE ROLE zub_limited LOGIN; "
                      "GRANT SELECT, INSERT, UPDATE, DELETE ON keys, key_values TO zub_limited; "
                      "GRANT USAGE ON SEQUENCE keys_id_seq, key_values_id_seq TO zub_limited"));
    {
        zub::test::ScopedEnv role("PGUSER", "zub_limited");
        Registry r;
        ASSERT_TRUE(r.RegistryConnect(kHost)) << StatusText(r.LastStatus());
        ASSERT_TRUE(r.OpenKey("System\\ZUB\\Users\\Alice\\Computers\\PC1", true));
        ASSERT_TRUE(r.WriteInteger("TimeUsageMon", 5));
        ASSERT_TRUE(r.CloseKey());
        ASSERT_TRUE(r.OpenKey("\\System\\ZUB\\Users\\Alice\\Computers", false));
        std::vector<std::string> names;
        ASSERT_TRUE(r.GetKeyNames(names));
        EXPECT_EQ(names, std::vector<std::string>{"PC1"});
        EXPECT_TRUE(r.DeleteKey("\\System\\ZUB\\Users\\Alice"));
    }
    KillStoreConnections();
    ASSERT_TRUE(Server().Psql("DROP TABLE key_values, keys"));
    zub::test::ScopedEnv role("PGUSER", "zub_limited");
    uint64_t attempts = pg::ConnectAttempts();
    for (int i = 0; i < 3; ++i) {
        Registry r;
        EXPECT_FALSE(r.RegistryConnect(kHost));
        EXPECT_EQ(r.LastStatus(), Status::ConnectFailed);
    }
    EXPECT_EQ(pg::ConnectAttempts(), attempts + 1);
}

// The server ends within the answer wait what a call that got no answer left behind, and its
// keepalive finds a link that died: the session's bounds come with the connection, from the
// answer wait at the time, over what PGOPTIONS or a pg_service.conf entry sets; the rest of
// those options stays.
TEST_F(PgRegistryTest, TheSessionIsBoundedByTheAnswerWait) {
    const std::string serviceFile = dir_.File("pg_service.conf");
    {
        std::ofstream out(serviceFile);
        out << "[zub-options]\noptions=-c statement_timeout=0 -c tcp_keepalives_idle=7200"
               " -c work_mem=16MB\n";
    }
    const struct {
        const char* options;
        const char* service;
        std::chrono::milliseconds wait;
        std::vector<std::string> settings;
    } cases[] = {
        {"",
         "",
         std::chrono::milliseconds(0),
         {"15000", "15000", "15000", "15000", "5", "5", "2", "4096"}},
        {"",
         "",
         std::chrono::milliseconds(2000),
         {"2000", "2000", "2000", "2000", "1", "1", "2", "4096"}},
        {"-c statement_timeout=0 -c tcp_keepalives_idle=7200 -c work_mem=8MB",
         "",
         std::chrono::milliseconds(0),
         {"15000", "15000", "15000", "15000", "5", "5", "2", "8192"}},
        {"",
         "zub-options",
         std::chrono::milliseconds(0),
         {"15000", "15000", "15000", "15000", "5", "5", "2", "16384"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + c.service);
        zub::test::ScopedEnv options("PGOPTIONS", c.options);
        std::optional<zub::test::ScopedEnv> file, service;
        if (*c.service) {
            file.emplace("PGSERVICEFILE", serviceFile);
            service.emplace("PGSERVICE", c.service);
        }
        pg::SetAnswerTimeout(c.wait);
        std::unique_ptr<pg::Connection> conn;
        ASSERT_EQ(pg::Connection::Open(kHost, conn), Status::Ok);
        pg::SetAnswerTimeout(std::chrono::milliseconds(0));
        std::vector<pg::Result> results;
        pg::Failure failure;
        const std::string names =
            "ARRAY['statement_timeout', 'lock_timeout', 'idle_in_transaction_session_timeout',"
            " 'tcp_user_timeout', 'tcp_keepalives_idle', 'tcp_keepalives_interval',"
            " 'tcp_keepalives_count', 'work_mem']";
        ASSERT_TRUE(conn->Run({{"SELECT setting FROM pg_settings WHERE name = ANY(" + names +
                                    ") ORDER BY array_position(" + names + ", name)",
                                {},
                                false}},
                              results, failure))
            << failure.sqlState;
        std::vector<std::string> settings;
        for (int row = 0; row < PQntuples(results[0].get()); ++row)
            settings.push_back(PQgetvalue(results[0].get(), row, 0));
        EXPECT_EQ(settings, c.settings);
    }
}

// An administrator's pg_service.conf entry reaches the store as it reaches psql, its options
// included: with a search_path there, the store's tables are made and used in that schema.
TEST_F(PgRegistryTest, AServiceEntrysOptionsApplyToTheStore) {
    KillStoreConnections();
    ASSERT_TRUE(Server().Psql("DROP SCHEMA IF EXISTS zubsch CASCADE; CREATE SCHEMA zubsch"));
    const std::string serviceFile = dir_.File("pg_service.conf");
    {
        std::ofstream out(serviceFile);
        out << "[zub]\noptions=-c search_path=zubsch\n";
    }
    {
        zub::test::ScopedEnv file("PGSERVICEFILE", serviceFile);
        zub::test::ScopedEnv service("PGSERVICE", "zub");
        Registry r;
        ASSERT_TRUE(r.RegistryConnect(kHost)) << StatusText(r.LastStatus());
        ASSERT_TRUE(r.OpenKey("System\\ZUB\\Users\\Alice", true));
        ASSERT_TRUE(r.WriteInteger("TimeLimitMon", 90));
        ASSERT_TRUE(r.CloseKey());
        int32_t limit = 0;
        ASSERT_TRUE(r.OpenKey("\\System\\ZUB\\Users\\Alice", false));
        EXPECT_TRUE(r.ReadInteger("TimeLimitMon", limit));
        EXPECT_EQ(limit, 90);
    }
    std::string out;
    EXPECT_TRUE(
        Server().Psql("SELECT (SELECT count(*) FROM zubsch.keys) || ' ' ||"
                      " (SELECT count(*) FROM zubsch.key_values) || ' ' ||"
                      " (SELECT count(*) FROM public.keys)",
                      &out));
    EXPECT_EQ(out, "4 1 0\n");
    KillStoreConnections();
    EXPECT_TRUE(Server().Psql("DROP SCHEMA zubsch CASCADE"));
}

// Statements are prepared on their first use; one whose preparation an earlier error skipped is
// prepared again when next used.
TEST_F(PgRegistryTest, AStatementSkippedByAnErrorIsPreparedOnItsNextUse) {
    std::unique_ptr<pg::Connection> conn;
    ASSERT_EQ(pg::Connection::Open(kHost, conn), Status::Ok);
    std::vector<pg::Result> results;
    pg::Failure failure;
    const std::string later = "SELECT $1::bigint + 1";
    EXPECT_FALSE(
        conn->Run({{"SELECT 1 / 0", {}}, {later, pg::Params().Int8(41)}}, results, failure));
    EXPECT_EQ(failure.sqlState, "22012");  // division by zero
    EXPECT_FALSE(failure.connectionLost);
    ASSERT_TRUE(conn->Run({{later, pg::Params().Int8(41)}}, results, failure)) << failure.sqlState;
    ASSERT_TRUE(conn->Run({{later, pg::Params().Int8(1)}, {later, pg::Params().Int8(2)}}, results,
                          failure));
    EXPECT_EQ(results.size(), 2u);
}

}  // namespace
}  // namespace zub::registry::test
