// Starts the logind test bus, prints the pids of its processes and dies without cleaning up,
// as a crashing test would.

#include <cstdio>
#include <cstdlib>

#include "testsupport/LogindBus.h"

int main() {
    zub::test::LogindBus bus;
    std::printf("%d %d\n", static_cast<int>(bus.DaemonPid()), static_cast<int>(bus.MockPid()));
    std::fflush(stdout);
    std::abort();
}
