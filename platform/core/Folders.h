#pragma once

// Folders and files that the system makes for itself, with modes that do not depend on the
// umask of whoever started the program.

#include <sys/types.h>

#include <string>

namespace zub::files {

// Makes dir and every missing parent with mode, whatever the umask; folders that exist keep
// theirs. The mode is set on the folder that was made, never through a path that could have been
// swapped for a link meanwhile. True when dir is a folder afterwards.
bool MakeFolders(const std::string& dir, mode_t mode);

// Opens path for appending, creating it with mode (whatever the umask) when it is missing; a file
// that exists keeps its mode. A descriptor, or -1 with errno set.
int OpenForAppend(const std::string& path, mode_t mode);

}  // namespace zub::files
