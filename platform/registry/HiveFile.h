#pragma once

// The file of one SQLite hive: its check before a connection is made, its creation, its copy, and
// the clearing of what writers that died left half-written.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/registry/Registry.h"

struct sqlite3;

namespace zub::registry {

// Who may open a hive: each hive only its owner. An account that can open a hive can also lock
// it, and hold up or fail its owner's writes with that, so the other accounts read the machine
// hive's published copy (kMachineCopyMode) instead (HiveCopy.h).
struct HiveModes {
    mode_t folder;
    mode_t file;
};

inline constexpr HiveModes kMachineHiveModes{0755, 0600};
inline constexpr HiveModes kUserHiveModes{0700, 0600};
inline constexpr mode_t kMachineCopyMode = 0644;

// The SQLite application id of our hives ("ZUB1"), so that another program's database is never
// taken for a hive.
inline constexpr uint32_t kHiveApplicationId = 0x5A554231;

// The identity of a file, to notice that a hive was replaced under an open connection.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// Looks at the file at path by its name, without a descriptor: NotFound when there is none, or
// an empty one (a zero-length file holds no data: it is a hive without keys, which
// CreateHiveFile makes); StoreUnavailable for anything but a regular file, which SQLite must
// not open (a FIFO would hold its open up). id is the file's identity.
Status StatHiveFile(const std::string& path, FileId& id);

// Checks, through the connection's own file, that db is connected to a hive this library made
// and that it is whole, without writing anything: StoreUnavailable for a file that is not an
// SQLite database, another program's database, or shorter than its header says. The check opens
// no descriptor of its own: on Linux closing any descriptor of a file drops every lock that the
// process holds on it, also those of another thread's connection.
Status CheckHiveHeader(sqlite3* db, const std::string& path);

// Reads size bytes at offset of the file db is connected to, through the connection's own file;
// false when they cannot all be read.
bool ReadHiveBytes(sqlite3* db, void* out, int size, int64_t offset);

// Creates the hive at path with its schema (statements run in one transaction), and its missing
// folders, with the modes given. The schema is written into a temporary file of the same folder
// that is then linked into place, so no reader ever sees a half-made hive. A zero-length file at
// path that belongs to the caller's user is made a hive in place, under the database's write
// lock, so that of several processes that find it empty one makes the schema and the others use
// it. Ok also when another process made the hive first.
Status CreateHiveFile(const std::string& path, HiveModes modes, const char* schemaSql);

// Writes a complete copy of the hive that db is connected to and puts it at target: the copy is
// made in a new file of target's folder (made exclusively, never through a link), given mode and
// renamed into place, so a reader of target sees the old file or the whole new one. db must hold
// a read transaction, which keeps the hive as it is meanwhile: its bytes are copied through the
// connection's own file. With durable the copy is on disk before the rename, and the rename
// before the return, as a file that replaces the hive itself must be. made is the copy's
// identity; why says what failed. With kept, the descriptor of the copy, open for writing, is
// handed over instead of closed: only for a file that no connection of this process opens.
Status CopyHiveFile(sqlite3* db, const std::string& target, mode_t mode, bool durable, FileId& made,
                    std::string& why, int* kept = nullptr);

// Removes what writers of base's new files (CreateHiveFile's and CopyHiveFile's: base ".new-"
// and six characters, and their journals) left behind when they died: only regular files of
// this process's user, never through a link. For a process that writes none of them meanwhile.
void RemoveHalfWrittenFiles(const std::string& base);

}  // namespace zub::registry
