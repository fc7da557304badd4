/*
 * Enters a new network namespace and flips its loopback's IFF_UP flag, which LinkDown keeps
 * cleared for its lifetime.
 */
#include "testsupport/PrivateNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zub::test {

bool EnterPrivateNetwork(std::string& error) {
    if (::unshare(CLONE_NEWNET) != 0) {
        error = std::string("cannot make a network namespace: ") + std::strerror(errno);
        return false;
    }
    // A new namespace's loopback starts down, so it is brought up at once.
    if (!SetLoopbackUp(true)) {
        error = std::string("cannot bring up the loopback interface: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool SetLoopbackUp(bool up) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first and only IFF_UP changes, so the interface's other flags stay as
    // they are.
    bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        if (up)
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        else
            request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
        done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return done;
}

// ok_ is declared before down_, so it is set first and down_ copies it.
LinkDown::LinkDown() : ok_(SetLoopbackUp(false)), down_(ok_) {}

LinkDown::~LinkDown() {
    Restore();
}

bool LinkDown::Restore() {
    if (down_ && SetLoopbackUp(true))
        down_ = false;
    // Also true when the link never went down.
    return !down_;
}

}  // namespace zub::test
