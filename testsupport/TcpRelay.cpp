/*
 * Relays loopback TCP connections to a target port on one background thread, with a mode that a
 * test switches to make the path fail. The constructor binds a listener on a free port and starts
 * Run, which polls an eventfd, the listener and each link's two sockets; SetMode and the
 * destructor write the eventfd to wake it. Forward copies bytes both ways through per-link
 * buffers, Silent stops touching the links so their data stalls, and Break refuses new connections
 * and drops existing ones at their next activity.
 */
#include "testsupport/TcpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zub::test {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void NoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Closes fd so that the peer sees a reset, not an orderly end.
void Reset(int fd) {
    // Lingering with a zero timeout makes close discard unsent data and send a reset.
    linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

// A connected socket to the target, non-blocking once connected; -1 when it cannot be made.
int ConnectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address = Loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    NoDelay(fd);
    return fd;
}

// Reads what fd has into buffer; false at its end or on an error.
bool Take(int fd, std::string& buffer) {
    char bytes[65536];
    ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
    if (n > 0) {
        buffer.append(bytes, static_cast<size_t>(n));
        return true;
    }
    // A zero read is the peer's orderly end and ends the link; EAGAIN and EINTR keep it.
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Writes what fd takes of buffer; false on an error.
bool Give(int fd, std::string& buffer) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a partial send
    // leaves the rest for the next POLLOUT.
    ssize_t n = ::send(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL);
    if (n >= 0) {
        buffer.erase(0, static_cast<size_t>(n));
        return true;
    }
    return errno == EAGAIN || errno == EINTR;
}

}  // namespace

struct TcpRelay::Links {
    struct Link {
        int client = -1;
        int server = -1;
        // Bytes read from the client and not yet written to the server; toClient holds the
        // reverse.
        std::string toServer;
        std::string toClient;
        bool dead = false;
    };
    // Held while bytes move, so that a switch of mode waits for a move in progress.
    std::mutex mutex;
    Mode mode = Mode::Forward;
    std::vector<Link> links;
};

TcpRelay::TcpRelay(int targetPort) : target_(targetPort), links_(std::make_unique<Links>()) {
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (wake_ < 0 || fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        // On any setup failure there is no listener and no thread.
        return;
    }
    listen_ = fd;
    port_ = std::to_string(ntohs(address.sin_port));
    thread_ = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
    // Set before the wake, so Run sees it as soon as poll returns.
    stopping_ = true;
    if (wake_ >= 0) {
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
    // The sockets close only after the join, as Run uses them while it runs.
    for (Links::Link& link : links_->links) {
        ::close(link.client);
        ::close(link.server);
    }
    if (listen_ >= 0)
        ::close(listen_);
    if (wake_ >= 0)
        ::close(wake_);
}

void TcpRelay::SetMode(Mode mode) {
    {
        std::lock_guard held(links_->mutex);
        links_->mode = mode;
    }
    // Without the wake, Run would stay in poll on a set built for the old mode.
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void TcpRelay::Run() {
    std::vector<Links::Link>& links = links_->links;
    while (!stopping_) {
        Mode mode;
        {
            std::lock_guard held(links_->mutex);
            mode = links_->mode;
        }
        // fds[0] is the wake and fds[1] the listener; link i has its client at 2+2i and its server
        // at 3+2i.
        std::vector<pollfd> fds{{wake_, POLLIN, 0}, {listen_, POLLIN, 0}};
        // Silent: the links' sockets are not even looked at, so nothing of them moves.
        const size_t polled = mode == Mode::Silent ? 0 : links.size();
        for (size_t i = 0; i < polled; ++i) {
            const Links::Link& link = links[i];
            // A side is read only while its outbound buffer is empty and watched for writing only
            // while bytes wait for it, so at most one read's worth waits per direction and a slow
            // reader holds back the writer.
            fds.push_back({link.client,
                           static_cast<short>((link.toServer.empty() ? POLLIN : 0) |
                                              (link.toClient.empty() ? 0 : POLLOUT)),
                           0});
            fds.push_back({link.server,
                           static_cast<short>((link.toClient.empty() ? POLLIN : 0) |
                                              (link.toServer.empty() ? 0 : POLLOUT)),
                           0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            (void)!::read(wake_, &count, sizeof count);
        }
        // The mode is read again because SetMode may have changed it during poll; the lock is held
        // to the end of the round.
        std::lock_guard held(links_->mutex);
        mode = links_->mode;
        if (fds[1].revents & POLLIN) {
            int client = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client >= 0) {
                // In Break a new client is reset without contacting the target; a failed connect
                // to the target resets it the same way.
                int server = mode == Mode::Break ? -1 : ConnectTo(target_);
                if (server < 0) {
                    Reset(client);
                } else {
                    NoDelay(client);
                    // New links sit past polled, so they are first polled in the next round.
                    links.push_back({client, server, {}, {}, false});
                }
            }
        }
        if (mode == Mode::Silent)
            continue;
        for (size_t i = 0; i < polled; ++i) {
            Links::Link& link = links[i];
            const short fromClient = fds[2 + 2 * i].revents;
            const short fromServer = fds[3 + 2 * i].revents;
            if (mode == Mode::Break) {
                // Any event on either side, data or a hangup, marks the link to be dropped; a link
                // without traffic stays until it has some.
                link.dead = (fromClient | fromServer) != 0;
                continue;
            }
            bool ok = true;
            if (fromClient & (POLLIN | POLLHUP | POLLERR))
                ok = Take(link.client, link.toServer) && ok;
            if (fromServer & (POLLIN | POLLHUP | POLLERR))
                ok = Take(link.server, link.toClient) && ok;
            if (ok && !link.toServer.empty())
                ok = Give(link.server, link.toServer);
            if (ok && !link.toClient.empty())
                ok = Give(link.client, link.toClient);
            // An end or error on either side drops the whole link, bytes still buffered included.
            link.dead = !ok;
        }
        // Walking backwards keeps the indices of the links still to visit valid; the client sees a
        // reset, the target an ordinary close.
        for (size_t i = links.size(); i-- > 0;) {
            if (!links[i].dead)
                continue;
            Reset(links[i].client);
            ::close(links[i].server);
            links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

}  // namespace zub::test
