#pragma once

// Where the system keeps its files, and the environment variables that move them.
//
// The defaults are the installed locations. Tests and non-root runs point the variables at a folder
// of their own; every program reads them through these functions only.

#include <string>

namespace zub::env {

// Variable names, documented in the README.
inline constexpr const char* kMachineHiveVar = "ZUB_MACHINE_HIVE";  // HKEY_LOCAL_MACHINE file
inline constexpr const char* kUserHiveVar = "ZUB_USER_HIVE";        // HKEY_CURRENT_USER file
inline constexpr const char* kPipeDirVar = "ZUB_PIPE_DIR";          // folder of the pipe sockets
inline constexpr const char* kUnitDirVar = "ZUB_UNIT_DIR";          // folder of the systemd unit
inline constexpr const char* kProgramFilesVar = "PROGRAMFILES";  // parent of the service log folder

inline constexpr const char* kDefaultMachineHive = "/var/lib/zub/machine.db";
inline constexpr const char* kDefaultPipeDir = "/run/zub";
inline constexpr const char* kDefaultUnitDir = "/etc/systemd/system";
inline constexpr const char* kDefaultProgramFiles = "/var/log";

// The file of this computer's HKEY_LOCAL_MACHINE hive.
std::string MachineHivePath();

// The published copy of that hive, beside it, which the accounts that may not open the hive read:
// "machine.db" gives "machine.public.db", a name without an extension gets ".public".
std::string MachineHiveCopyPath();

// The file of the calling user's HKEY_CURRENT_USER hive: $ZUB_USER_HIVE, else
// $XDG_CONFIG_HOME/zub/user.db, else ~/.config/zub/user.db (home from $HOME or the password
// database).
std::string UserHivePath();

// The folder that holds the pipe sockets.
std::string PipeDir();

// The folder of the service log, with its trailing slash: $PROGRAMFILES/ZUB/, /var/log/ZUB/ when
// the variable is unset, the empty text (no log) when it is set but empty.
std::string ServiceLogFolder();

// The folder into which INSTALL writes the systemd unit.
std::string UnitDir();

// The value of a variable, or fallback when it is not set (set but empty gives the empty text).
std::string GetOr(const char* name, const std::string& fallback);

}  // namespace zub::env
