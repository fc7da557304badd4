#pragma once

// Installing and removing a service as a systemd unit.
//
// INSTALL writes <name>.service into the unit folder and, when that folder is the system's own,
// reloads systemd and enables the unit so that it starts with the computer; UNINSTALL stops,
// disables and removes it. A moved unit folder (tests) gets the file only: systemctl is not run.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zub::servicectl {

// The settings the unit is written with.
struct UnitSettings {
    std::string name;         // service name; the file is name + ".service"
    std::string description;  // Description=
    std::string execPath;     // ExecStart=, the program's absolute path
};

// Runs systemctl; the seam through which tests watch the calls.
class Systemctl {
  public:
    virtual ~Systemctl() = default;
    // Runs systemctl with args; true when it exited with status 0.
    virtual bool Run(const std::vector<std::string>& args) = 0;
};

// The real systemctl, found on PATH.
std::unique_ptr<Systemctl> MakeSystemctl();

// The descriptors the unit allows its service. Each pipe client holds a few (its socket and its
// events), and the pipe server bounds the connections of every user but root, so this leaves room
// for the clients of hundreds of users where the default of 1024 ran out at about 250 clients.
inline constexpr int kUnitOpenFileLimit = 65536;

// How long systemd waits before it starts a service again that failed (a crash, an out-of-memory
// kill): long enough that a service failing at once every time stays under systemd's default
// start limit (5 starts in 10 s) and is still tried again.
inline constexpr int kUnitRestartSeconds = 5;

// The unit file's text: a notify service run as root, wanted by multi-user.target, started again
// kUnitRestartSeconds after a failure, with LimitNOFILE=kUnitOpenFileLimit.
std::string UnitFileText(const UnitSettings& settings);

// The running program's own path (/proc/self/exe); empty when it cannot be read.
std::string OwnExecutablePath();

struct Outcome {
    bool ok = false;
    std::string message;  // the text to show the user
};

// Writes the unit into unitDir; enables it through systemctl when systemctl is given.
Outcome InstallService(const UnitSettings& settings, const std::string& unitDir,
                       Systemctl* systemctl);

// Stops and disables the unit through systemctl when given, and removes its file from unitDir.
Outcome UninstallService(const UnitSettings& settings, const std::string& unitDir,
                         Systemctl* systemctl);

// INSTALL or UNINSTALL into zub::env::UnitDir(), with systemctl only for the system's own unit
// folder; the outcome goes to out (success) or err (failure) unless silent. Returns the exit code.
int RunInstallSwitch(bool install, bool silent, const UnitSettings& settings, std::ostream& out,
                     std::ostream& err);

}  // namespace zub::servicectl
