#pragma once

// logind's signals as a local user who wants more time would send them: from another account
// (nobody), each addressed to a connection of the program under test. The bus applies match rules
// to broadcasts only, so such a signal reaches that connection whatever it subscribed to.
//
// The caller must be root (tests run as root in CI). Helpers throw std::runtime_error when the
// signals cannot be sent.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "testsupport/TempDir.h"

namespace zub::test {

// The unique names of the connections that the process pid holds on the system bus now.
std::vector<std::string> ConnectionsOf(pid_t pid);

class Forger {
  public:
    // Every signal goes to each of destinations (unique names).
    explicit Forger(std::vector<std::string> destinations);

    void SessionRemoved(const std::string& id);
    void ActiveChanged(const std::string& id, bool active);
    // count SessionNew of sessions that do not exist, each id idLength characters long.
    void SessionNews(int count, size_t idLength);
    // count of the bus's NameOwnerChanged for logind's name, from before to now (either may be
    // empty).
    void NameOwnerChanged(int count, const std::string& before, const std::string& now);

  private:
    // Runs the sending script as nobody with args after the destinations.
    void Send(const std::vector<std::string>& args);

    std::vector<std::string> destinations_;
    TempDir dir_;
};

}  // namespace zub::test
