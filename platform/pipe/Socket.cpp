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

// Makes the pipe folder when missing and checks it through a descriptor, so that what is checked
// is what is used: owned by root or by us, a real folder (no symlink), writable by nobody else.
// One of ours that others may write is made safe through the descriptor.
int PrepareFolder(const std::string& dir, bool* madeSafe) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return errno;
    UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
        int error = errno;
        struct stat link {};
        return lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? EPERM : error;
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0)
        return errno;
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return EPERM;
    // Group and others may only look in; the umask may have narrowed a fresh folder as well.
    if ((st.st_mode & 07777) != 0755) {
        if (st.st_uid != geteuid())
            return EPERM;
        bool othersCouldWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (fchmod(fd.Get(), 0755) != 0)
            return errno;
        if (othersCouldWrite && madeSafe)
            *madeSafe = true;
    }
    return 0;
}

// Binds fd at path with mode 0666. bind makes the file with the umask's mode, and a chmod by
// path is safe only where nobody else can swap the file: the socket is bound in a private folder
// (0700, ours), given its mode there and then moved into place, never over another file.
int BindWithMode(int fd, const std::string& dir, const std::string& path) {
    std::string tmpl = (dir.empty() ? std::string(".") : dir) + "/.bindXXXXXX";
    if (!mkdtemp(tmpl.data()))
        return errno;
    std::string temp = tmpl + "/s";
    sockaddr_un addr;
    int error = 0;
    if (!MakeAddress(temp, addr))
        error = ENAMETOOLONG;
    else if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
             chmod(temp.c_str(), 0666) != 0 ||
             renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
        error = errno == EEXIST ? EADDRINUSE : errno;
    unlink(temp.c_str());
    rmdir(tmpl.c_str());
    return error;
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

int Listener::Open(const std::string& path, bool* madeSafe) {
    Close();
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return ENAMETOOLONG;
    std::string dir = FolderOf(path);
    if (!dir.empty()) {
        if (int error = PrepareFolder(dir, madeSafe); error != 0)
            return error;
    }

    UniqueFd fd;
    int error = EADDRINUSE;
    for (int attempt = 0; attempt < 2 && error == EADDRINUSE; ++attempt) {
        if (attempt > 0) {
            // The folder is safe now, so what is found at path stays what was looked at.
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || SomeoneListens(addr))
                return EADDRINUSE;
            unlink(path.c_str());
        }
        // A fresh socket each time: a failed move leaves the last one bound.
        fd.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.Valid())
            return errno;
        // Accepted sockets inherit the flag, so a client's very first record carries
        // credentials.
        EnablePassCred(fd.Get());
        error = BindWithMode(fd.Get(), dir, path);
    }
    if (error != 0)
        return error;
    struct stat st {};
    if (listen(fd.Get(), SOMAXCONN) != 0 || lstat(path.c_str(), &st) != 0) {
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

namespace {

// recvmsg that looks past a pending reset: a peer that closed with data of ours unread leaves
// ECONNRESET on the socket, reported (once) before the records it sent, which are still there.
ssize_t Receive(int fd, void* data, size_t size, int flags, msghdr* withControl = nullptr) {
    iovec iov{data, size};
    msghdr plain{};
    msghdr& msg = withControl ? *withControl : plain;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    bool reset = false;
    for (;;) {
        ssize_t n = recvmsg(fd, &msg, flags | MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == ECONNRESET && !reset) {
            reset = true;
            continue;
        }
        return n;
    }
}

}  // namespace

IoResult ReceiveRecord(int fd, std::vector<char>& buffer, size_t limit) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // A peek with MSG_TRUNC gives the record's true length without taking it, and already copies
    // a record that fits: the second call then only takes it off, copying nothing.
    ssize_t size = Receive(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_TRUNC, &msg);
    if (size < 0)
        return FromErrno(errno);
    if (size == 0 && !HasCredentials(msg))
        return {IoStatus::kClosed, 0, 0};
    const auto length = static_cast<size_t>(size);
    const bool tooLong = limit > 0 && length > limit;
    const bool fits = length <= buffer.size();
    if (!tooLong && !fits)
        buffer.resize(length);
    // A read with less room than the record drops the rest of it.
    ssize_t n =
        Receive(fd, tooLong || fits ? nullptr : buffer.data(), tooLong || fits ? 0 : length, 0);
    if (n < 0)
        return FromErrno(errno);
    if (tooLong)
        return {IoStatus::kFailed, length, EMSGSIZE};
    return {IoStatus::kDone, length, 0};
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
