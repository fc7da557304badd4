#pragma once

// A private PostgreSQL 15 server for tests and benchmarks.
//
// A fresh cluster in its own folder under /tmp, listening on 127.0.0.1 at a free port and on a
// Unix socket in that folder, with fsync off (unless durable), and a database "zub". The server
// refuses to run as root, so under root it runs as the user postgres. A watchdog process stops the
// server and removes the folder when this object goes, and also when the test process dies in any
// way.
//
// One server serves a whole test executable: register PgServerEnvironment (below) and reach the
// server through PgServerEnvironment::Server().

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace zub::test {

class PgServer {
  public:
    // Starts the server; check Ok() (and Error() for why not). A durable server flushes its
    // commits to disk as a deployed one does (for benchmarks); tests need not wait for that.
    explicit PgServer(bool durable = false);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    int Port() const { return port_; }
    // The folder of the server's Unix socket.
    const std::string& SocketDir() const { return dir_; }
    // The server's superuser, which needs no password.
    static constexpr const char* kUser = "postgres";

    // Points libpq's standard variables at this server (PGPORT, PGUSER, PGSSLMODE) and clears
    // those that would take a connection elsewhere, so that a connection to "127.0.0.1" reaches
    // it. For the whole process: call it before threads start.
    void ExportEnvironment() const;

    // Runs sql on the database zub through psql as the superuser; true when it succeeded.
    // out receives psql's unaligned output.
    bool Psql(const std::string& sql, std::string* out = nullptr) const;

    // Empties the registry store's tables when they exist (connections stay).
    bool ClearStore() const;
    // Ends every connection of the registry store (application name "zub") and waits until the
    // server has closed them all.
    bool EndStoreConnections() const;

    // Stops the server, as a network computer that goes away does (its connections end, new ones
    // are refused), and starts it again on the same port with the same data. True when it did.
    bool StopServer() const;
    bool StartServerAgain() const;

  private:
    bool Start();
    bool InitCluster();
    bool StartServer();
    void StartWatchdog();
    std::vector<std::string> AsServerUser(std::vector<std::string> argv) const;

    bool durable_ = false;
    bool ok_ = false;
    std::string error_;
    std::string dir_;
    std::string data_;
    int port_ = 0;
    pid_t watchdog_ = -1;
    int watchdogPipe_ = -1;
};

// A loopback TCP port where nothing listens, held for the object's lifetime so that no one else
// takes it: a connection to it is refused at once.
class ClosedPort {
  public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    // The port number as text, for PGPORT.
    const std::string& Port() const { return port_; }

  protected:
    int fd_ = -1;
    std::string port_;
};

// A loopback TCP port that accepts connections and never answers.
class SilentPort : public ClosedPort {
  public:
    SilentPort();
};

}  // namespace zub::test

#if __has_include(<gtest/gtest.h>)
#include <gtest/gtest.h>

namespace zub::test {

// The test executable's one server, started before the first test and stopped after the last.
// Register it once per executable:
//   static auto* const pg = ::testing::AddGlobalTestEnvironment(new
//   zub::test::PgServerEnvironment);
class PgServerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        Holder() = std::make_unique<PgServer>();
        ASSERT_TRUE(Holder()->Ok()) << Holder()->Error();
        Holder()->ExportEnvironment();
    }
    void TearDown() override { Holder().reset(); }

    static PgServer& Server() { return *Holder(); }

  private:
    static std::unique_ptr<PgServer>& Holder() {
        static std::unique_ptr<PgServer> server;
        return server;
    }
};

}  // namespace zub::test
#endif
