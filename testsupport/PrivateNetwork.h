#pragma once

// A network of the test process's own, for tests of a link that goes away under an open
// connection.
//
// EnterPrivateNetwork moves the calling thread, and every thread and process it starts after,
// into a new network namespace that has only a loopback interface; call it from the main thread
// before any other thread and before starting the servers the test needs. Taking the loopback
// interface down is a link that went away without a word, as when Wi-Fi is switched off:
// packets vanish, nothing is refused or reset, new connections wait, and each kernel keeps
// retransmitting what it holds until the link is back or it gives up. Needs root.

#include <string>

namespace zub::test {

// False with the reason when the namespace cannot be made (not root, no namespaces).
bool EnterPrivateNetwork(std::string& error);

// Takes the private network's loopback interface down or up; true when it did.
bool SetLoopbackUp(bool up);

// The link down while the object lives, or until Restore().
class LinkDown {
  public:
    LinkDown();
    ~LinkDown();
    LinkDown(const LinkDown&) = delete;
    LinkDown& operator=(const LinkDown&) = delete;

    // Whether the link went down.
    bool Ok() const { return ok_; }
    // Brings the link back now; true when it is up.
    bool Restore();

  private:
    bool ok_;
    bool down_;
};

}  // namespace zub::test
