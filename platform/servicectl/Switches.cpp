/*
 * Finds switches among the program's arguments: "/" or "-" followed by a known name, in any letter
 * case. ParseSwitches checks each of the three names separately, so several can be set at once.
 */
#include "platform/servicectl/Switches.h"

#include <cctype>

namespace zub::servicectl {

bool IsSwitch(std::string_view argument, std::string_view name) {
    // The length check comes first, so the loop below never reads past argument. For example,
    // "/INSTALL" has 8 characters for the 7 of INSTALL.
    if (argument.size() != name.size() + 1)
        return false;
    if (argument[0] != '/' && argument[0] != '-')
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        auto a = static_cast<unsigned char>(argument[i + 1]);
        auto b = static_cast<unsigned char>(name[i]);
        // Each character is passed as unsigned char because toupper is undefined for negative char
        // values.
        if (std::toupper(a) != std::toupper(b))
            return false;
    }
    return true;
}

bool HasSwitch(int argc, const char* const* argv, std::string_view name) {
    // The loop starts at 1, so argv[0], the program's own name, is never taken for a switch.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && IsSwitch(argv[i], name))
            return true;
    }
    return false;
}

Switches ParseSwitches(int argc, const char* const* argv) {
    Switches result;
    result.install = HasSwitch(argc, argv, "INSTALL");
    result.uninstall = HasSwitch(argc, argv, "UNINSTALL");
    result.silent = HasSwitch(argc, argv, "SILENT");
    return result;
}

}  // namespace zub::servicectl
