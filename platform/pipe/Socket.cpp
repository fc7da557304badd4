#include "platform/pipe/Socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zub::pipe {

namespace {

constexpr uint32_t kDefaultConnectTimeoutMs = 1000;

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

void EnablePassCred(int fd) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
}

bool HasCredentials(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
            return true;
    }
    return false;
}

IoResult FromErrno(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK)
        return {IoStatus::kWouldBlock, 0, error};
    if (error == EPIPE || error == ECONNRESET || error == ENOTCONN)
        return {IoStatus::kClosed, 0, error};
    return {IoStatus::kFailed, 0, error};
}

// Whether something accepts on the socket file at path (a stale file refuses).
bool SomeoneListens(const sockaddr_un& addr) {
    UniqueFd probe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe.Valid())
        return true;
    int rc = connect(probe.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    return rc == 0 || errno != ECONNREFUSED;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int UniqueFd::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

Listener::~Listener() {
    Close();
}

Listener::Listener(Listener&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), dev_(other.dev_), ino_(other.ino_) {
    other.path_.clear();
}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        other.path_.clear();
        dev_ = other.dev_;
        ino_ = other.ino_;
    }
    return *this;
}

int Listener::Open(const std::string& path) {
    Close();
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return ENAMETOOLONG;
    std::string dir = FolderOf(path);
    if (!dir.empty() && mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return errno;

    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return errno;
    // Accepted sockets inherit the flag, so a client's very first record carries credentials.
    EnablePassCred(fd.Get());
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE)
            return errno;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || SomeoneListens(addr))
            return EADDRINUSE;
        unlink(path.c_str());
        if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            return errno;
    }
    struct stat st {};
    if (chmod(path.c_str(), 0666) != 0 || listen(fd.Get(), SOMAXCONN) != 0 ||
        lstat(path.c_str(), &st) != 0) {
        int error = errno;
        unlink(path.c_str());
        return error;
    }
    fd_ = std::move(fd);
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return 0;
}

int Listener::Accept(UniqueFd& out) const {
    for (;;) {
        int fd = accept4(fd_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            EnablePassCred(fd);
            out.Reset(fd);
            return 0;
        }
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
}

void Listener::Close() {
    if (!path_.empty()) {
        // Only our own socket file goes: another server may have replaced it meanwhile.
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
            unlink(path_.c_str());
        path_.clear();
    }
    fd_.Reset();
}

int Connect(const std::string& path, uint32_t timeoutMs, UniqueFd& out) {
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return ENAMETOOLONG;
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return errno;
    EnablePassCred(fd.Get());
    if (timeoutMs == 0)
        timeoutMs = kDefaultConnectTimeoutMs;
    // A blocking connect waits for room in a full backlog for at most SO_SNDTIMEO.
    timeval tv{static_cast<time_t>(timeoutMs / 1000),
               static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
    setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        int error = errno;
        return error == EINPROGRESS || error == EWOULDBLOCK ? EAGAIN : error;
    }
    timeval none{};
    setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    int flags = fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    out = std::move(fd);
    return 0;
}

bool GetPeerCredentials(int fd, PeerCredentials& out) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    out.pid = cred.pid;
    out.uid = cred.uid;
    out.gid = cred.gid;
    return true;
}

IoResult SendRecord(int fd, const void* data, size_t size) {
    for (;;) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return {IoStatus::kDone, static_cast<size_t>(n), 0};
        if (errno != EINTR)
            return FromErrno(errno);
    }
}

IoResult ReceiveRecord(int fd, std::vector<char>& buffer) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{nullptr, 0};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // A peek with MSG_TRUNC gives the record's true length without taking it.
    ssize_t size;
    do {
        size = recvmsg(fd, &msg, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    } while (size < 0 && errno == EINTR);
    if (size < 0)
        return FromErrno(errno);
    if (size == 0 && !HasCredentials(msg))
        return {IoStatus::kClosed, 0, 0};

    if (buffer.size() < static_cast<size_t>(size))
        buffer.resize(size);
    ssize_t n;
    do {
        n = recv(fd, buffer.data(), size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return FromErrno(errno);
    return {IoStatus::kDone, static_cast<size_t>(n), 0};
}

uint32_t NextConnectionId() {
    static std::atomic<uint32_t> last{0};
    for (;;) {
        uint32_t id = last.fetch_add(1, std::memory_order_relaxed) + 1;
        if (id != 0 && id != 0xFFFFFFFFu)
            return id;
    }
}

}  // namespace zub::pipe
