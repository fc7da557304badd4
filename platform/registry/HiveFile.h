#pragma once

// The file of one SQLite hive: its check before a connection is made, and its creation.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/registry/Registry.h"

namespace zub::registry {

// Who may read a hive: the machine hive is readable by every local user (the tray agent of an
// ordinary user reads it), a user's own hive by that user only.
struct HiveModes {
    mode_t folder;
    mode_t file;
};

inline constexpr HiveModes kMachineHiveModes{0755, 0644};
inline constexpr HiveModes kUserHiveModes{0700, 0600};

// The SQLite application id of our hives ("ZUB1"), so that another program's database is never
// taken for a hive.
inline constexpr uint32_t kHiveApplicationId = 0x5A554231;

// The identity of a file, to notice that a hive was replaced under an open connection.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// Checks that path is a hive this library made and that it is whole, without writing anything:
// StoreUnavailable for a file that is unreadable, not an SQLite database, another program's
// database, or shorter than its header says; NotFound when there is no file, or an empty one (a
// zero-length file holds no data: it is a hive without keys, which CreateHiveFile makes).
Status CheckHiveFile(const std::string& path, FileId& id);

// Creates the hive at path with its schema (statements run in one transaction), and its missing
// folders, with the modes given. The schema is written into a temporary file of the same folder
// that is then linked into place, so no reader ever sees a half-made hive. A zero-length file at
// path that belongs to the caller's user is made a hive in place, under the database's write
// lock, so that of several processes that find it empty one makes the schema and the others use
// it. Ok also when another process made the hive first.
Status CreateHiveFile(const std::string& path, HiveModes modes, const char* schemaSql);

}  // namespace zub::registry
