// ZUBsvc: the time-limit service. Without switches it runs as the service, in the foreground, as
// systemd starts it; /INSTALL and /UNINSTALL (also -, any case; /SILENT prints nothing) write and
// remove its systemd unit.

#include <cstdlib>
#include <iostream>
#include <memory>

#include "platform/servicectl/ControlThread.h"
#include "platform/servicectl/Switches.h"
#include "platform/servicectl/UnitInstall.h"
#include "service/AccountsFile.h"
#include "service/Main.h"
#include "service/StartClock.h"

int main(int argc, char** argv) {
    // Before any thread exists, so that the stop signals wait for the control thread.
    zub::servicectl::BlockStopSignals();
    zub::servicectl::Switches switches = zub::servicectl::ParseSwitches(argc, argv);
    if (switches.install || switches.uninstall) {
        zub::servicectl::UnitSettings unit{zub::service::kServiceName,
                                           zub::service::kServiceDisplayName,
                                           zub::servicectl::OwnExecutablePath()};
        return zub::servicectl::RunInstallSwitch(switches.install, switches.silent, unit, std::cout,
                                                 std::cerr);
    }
    std::unique_ptr<zub::service::PasswdFileAccountSource> testAccounts;
    std::unique_ptr<zub::ScopedAccountSource> installed;
    if (const char* file = std::getenv(zub::service::kPasswdFileVar); file && *file) {
        testAccounts = std::make_unique<zub::service::PasswdFileAccountSource>(file);
        installed = std::make_unique<zub::ScopedAccountSource>(*testAccounts);
    }
    std::unique_ptr<zub::Clock> testClock = zub::service::StartClockFromEnvironment();
    std::unique_ptr<zub::ScopedClock> clockInstalled;
    if (testClock)
        clockInstalled = std::make_unique<zub::ScopedClock>(*testClock);
    return zub::service::RunAsService(zub::service::OptionsFromEnvironment());
}
