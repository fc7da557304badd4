#pragma once

// The command-line switches of a service program.

#include <string_view>

namespace zub::servicectl {

// Whether an argument is the switch name: "/" or "-" followed by name in any letter case.
bool IsSwitch(std::string_view argument, std::string_view name);

// Whether any argument after the program's name is the switch name.
bool HasSwitch(int argc, const char* const* argv, std::string_view name);

struct Switches {
    bool install = false;    // INSTALL: write and enable the unit
    bool uninstall = false;  // UNINSTALL: stop, disable and remove the unit
    bool silent = false;     // SILENT: print no outcome
};

Switches ParseSwitches(int argc, const char* const* argv);

}  // namespace zub::servicectl
