#pragma once

// Message-mode local sockets, the stand-in for the named pipe.
//
// SOCK_SEQPACKET keeps every write one record. SO_PASSCRED is on for every socket made here, so
// each real record, zero-length ones included, arrives with credentials, and the end of the stream
// does not: that is how an empty message stays distinct from the peer closing. All sockets are
// non-blocking and close-on-exec. Errors are errno values (where the named pipe gave Windows error
// codes).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zub::pipe {

// An owned file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release();
    void Reset(int fd = -1);

  private:
    int fd_ = -1;
};

// The process that owns the other end of a connected socket.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

// A listening socket bound to a path, removed again when the object goes (only while the path
// still names this socket).
class Listener {
  public:
    Listener() = default;
    ~Listener();
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;

    // Binds and listens at path, mode 0666 whatever the umask, creating the folder (0755) when it
    // is missing. A folder that is not owned by root or by this process's user is refused
    // (EPERM), as is one that is a symlink; one of ours that others may write is made 0755 first
    // (*madeSafe then says so, for the log). A stale socket file (nobody accepts on it) is
    // replaced; a live server gives EADDRINUSE. Returns 0 or the errno value.
    int Open(const std::string& path, bool* madeSafe = nullptr);
    // Takes one waiting connection: 0 and the socket in out, or EAGAIN when none waits, or another
    // errno value. ECONNABORTED means a client that went again before it was accepted.
    int Accept(UniqueFd& out) const;
    void Close();

    int Fd() const { return fd_.Get(); }
    bool Valid() const { return fd_.Valid(); }

  private:
    UniqueFd fd_;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Connects to the socket at path. A missing socket fails at once (ENOENT); a server whose backlog
// is full is waited for up to timeoutMs, then gives EAGAIN. Returns 0 and the socket in out, or the
// errno value.
int Connect(const std::string& path, uint32_t timeoutMs, UniqueFd& out);

// The credentials of the peer, from SO_PEERCRED; false when they cannot be read.
bool GetPeerCredentials(int fd, PeerCredentials& out);

enum class IoStatus {
    kDone,        // a record was sent or received
    kWouldBlock,  // try again when poll says so
    kClosed,      // the peer closed (end of stream, EPIPE, ECONNRESET): an ordinary end
    kFailed,      // any other error, in error
};

struct IoResult {
    IoStatus status = IoStatus::kDone;
    size_t bytes = 0;
    int error = 0;
};

// Sends one record of size bytes (0 allowed).
IoResult SendRecord(int fd, const void* data, size_t size);

// Receives one whole record into buffer[0, bytes); the buffer grows to the record's size when it is
// too small and never shrinks. A record longer than limit (when limit > 0) is taken off the socket
// without being copied or making the buffer grow: kFailed with EMSGSIZE and its size in bytes.
// A reset by a peer that closed with data unread comes only after what the peer sent before.
IoResult ReceiveRecord(int fd, std::vector<char>& buffer, size_t limit = 0);

// A fresh 32-bit connection id: never 0 or 0xFFFFFFFF and never given twice in a run (ids stand for
// pipe handles; descriptors are reused at once and so cannot).
uint32_t NextConnectionId();

}  // namespace zub::pipe
