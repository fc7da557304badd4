#pragma once

// A loopback TCP relay to a port of this computer, for tests of a network that goes away under an
// open connection: while it forwards, a client that connects to its port talks to the target; it
// can then stop answering without closing anything (a network whose interface went down, a hung
// server), or break each connection as soon as the client sends, and forward again.
//
// While silent, what a client sends waits in the relay's sockets and goes on once the relay
// forwards again, even when the client has reset its end meanwhile (which a link that went down
// would have dropped); tests of what a dead link drops take a private network down instead
// (testsupport/PrivateNetwork.h).
//
// One thread of its own relays every connection; it never waits on the test's thread, so the
// destructor's join is bounded.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace zub::test {

class TcpRelay {
  public:
    enum class Mode {
        Forward,  // bytes go both ways
        Silent,   // nothing goes either way, nothing is closed; new connections are accepted
        Break,    // a connection that the client sends on is closed with a reset
    };

    // Relays 127.0.0.1:<Port()> to 127.0.0.1:targetPort; check Ok().
    explicit TcpRelay(int targetPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    bool Ok() const { return listen_ >= 0; }
    // The relay's port as text, for PGPORT.
    const std::string& Port() const { return port_; }

    // From its return on, the relay works in mode: no byte is forwarded after a switch to Silent
    // or Break.
    void SetMode(Mode mode);

  private:
    struct Links;
    void Run();

    int target_;
    int listen_ = -1;
    int wake_ = -1;
    std::string port_;
    std::unique_ptr<Links> links_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace zub::test
