// Reads what the tray agent reads, as the agent reads it, in one process that runs as long as
// the agent does: its user's record (read only, from this computer's registry) and the
// preferences. For each line on its standard input it reads both again and prints one line,
//   control=<0|1> limit=<today's limit> bonus=<today's bonus> usage=<today's usage>
//   warning=<the warning text>
// (on one line), and ends with its input. Its clock starts where ZUB_CLOCK_START says, as the
// service's does.
//
//   agent_reader USER

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "service/StartClock.h"
#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: agent_reader USER\n");
        return 2;
    }
    std::unique_ptr<zub::Clock> clock = zub::service::StartClockFromEnvironment();
    std::unique_ptr<zub::ScopedClock> installed;
    if (clock)
        installed = std::make_unique<zub::ScopedClock>(*clock);
    zub::TZubUser user;
    user.Username = argv[1];
    zub::TZubPrefs prefs;
    std::string line;
    while (std::getline(std::cin, line)) {
        user.LoadFromRegistry(false, "", true);
        zub::ReadPrefs(prefs);
        std::cout << "control=" << (user.ZubControl ? 1 : 0) << " limit=" << user.TodaysTimeLimit
                  << " bonus=" << user.TodaysBonusTime << " usage=" << user.TodaysTimeUsage
                  << " warning=" << prefs.MsgWarningText << std::endl;
    }
    return 0;
}
