#pragma once

// The interface between the Registry handle and the stores behind it. Internal to the registry
// library; callers use Registry.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/HiveFile.h"
#include "platform/registry/Registry.h"

namespace zub::registry {

// A key's values as one read gave them, in the order they were first written. Never changed once
// read, so the read-ahead and every handle that opened the key share them; a handle that writes
// works on a copy of its own.
using SharedValues = std::shared_ptr<const std::vector<Value>>;

// A key as read when it was opened: its identity in the store, and all its values.
struct KeySnapshot {
    int64_t id = 0;             // 0: a key that a commit is to create first (see CommitAll)
    std::string path;           // the path as the caller gave it, "\"-separated, no leading "\"
    std::vector<Value> values;  // in the order they were first written
};

// One pending change of an open key, applied in order at commit.
struct Change {
    enum class Kind { Put, Delete } kind = Kind::Put;
    Value value;  // for Delete only value.name counts
};

// One key's changes waiting for their commit, and how the commit went.
struct QueuedCommit {
    KeySnapshot key;
    std::vector<Change> changes;
    Status result = Status::Ok;
};

// A key of a subtree as one read of it gives it.
struct SubtreeKey {
    int64_t id = 0;
    int64_t parentId = 0;  // 0 under the root
    std::string foldedPath;
    std::string name;
    std::vector<Value> values;  // in the order they were first written
};

// The next key for a read of a subtree to fill into keys, of which used are filled so far: a key
// that an earlier read left there, emptied (its strings and its list of values keep their room),
// or a new one. The read ends with keys.resize(used).
inline SubtreeKey& NextSubtreeKey(std::vector<SubtreeKey>& keys, size_t& used) {
    if (used == keys.size())
        keys.emplace_back();
    SubtreeKey& key = keys[used++];
    key.id = 0;
    key.parentId = 0;
    key.foldedPath.clear();
    key.name.clear();
    key.values.clear();
    return key;
}

// One hive. A store object is used by one thread at a time; the registry keeps one per thread
// and hive, so a thread's calls share one connection.
class Store {
  public:
    virtual ~Store() = default;

    // Opens the key at path (names separated by "\", never empty), reading all its values;
    // creates it and its missing parents when create (which needs writable).
    virtual Status OpenKey(const std::string& path, bool create, bool writable,
                           KeySnapshot& out) = 0;
    // Whether the key at path exists.
    virtual Status KeyExists(const std::string& path, bool& exists) = 0;
    // The names of the key's subkeys in registry order.
    virtual Status ListSubkeys(const KeySnapshot& key, std::vector<std::string>& names) = 0;
    // Applies the commits in order, all in one transaction that is made durable once. A key
    // with id 0 is created first (with its missing parents, or taken as it is when it exists by
    // then), and its id is set in the commit. A commit to a key that is gone fails alone with
    // NotFound and stores nothing; any other failure fails the transaction and so every commit.
    virtual void CommitAll(std::vector<QueuedCommit>& commits) = 0;
    // Reads the key at path and every key below it, with all their values, in one query, into
    // keys, reusing what an earlier read left there (NextSubtreeKey); empty on failure.
    virtual Status ReadSubtree(const std::string& path, std::vector<SubtreeKey>& keys) = 0;
    // Deletes the key at path with everything below it.
    virtual Status DeleteKey(const std::string& path) = 0;
};

// The thread's commit batch and read-ahead (Batch.cpp), as the Registry handle uses them.
namespace detail {
// c as FoldName folds it.
inline char FoldChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the thread has an open CommitBatch.
bool Gathering();
// Adds the commit to the thread's open batch; false when there is none.
bool Gather(const std::shared_ptr<Store>& store, const KeySnapshot& key,
            std::vector<Change> changes);
// When the thread's read-ahead covers path, true, with found telling whether the key is there
// and id and values holding it then; false when the store must be asked.
bool AheadKey(const std::shared_ptr<Store>& store, const std::string& path, bool& found,
              int64_t& id, SharedValues& values);
// The same for the names of the subkeys of the key at path.
bool AheadSubkeys(const std::shared_ptr<Store>& store, const std::string& path,
                  std::vector<std::string>& names);
// Forgets what the read-ahead holds of store, after a write to it.
void AheadDrop(const Store* store);
// A number for the thread's open read-ahead or batch, the outermost one: 0 when none is open,
// never the same for two of them. A hive file checked once in a scope is not checked again in it.
uint64_t ScopeGeneration();

// The published copy's bookkeeping (HiveCopy.cpp), as the hive's store uses it.
// Whether the thread defers its copies (DeferCopy); when it does, a deferred copy is noted.
bool DeferringCopy();
// Whether the copy at copyPath is the one this process made last, of the hive file hive at
// change counter counter.
bool CopyCurrent(const std::string& copyPath, const FileId& hive, uint32_t counter);
// A copy made (made is the file now at copyPath, kept its descriptor, which the bookkeeping
// takes over), or one that failed, with why.
void CopyWritten(const std::string& copyPath, const FileId& hive, uint32_t counter,
                 const FileId& made, int kept);
void CopyFailed(const std::string& copyPath, const std::string& why);
// An account may hold a replaced copy open for ever, and with it its disk space: before it writes
// a new copy, the process empties those of its copies that were replaced, all but its newest,
// which readers that are not hostile finished with long ago, and never the one in place. So the
// copies hold at most the disk of two, as the writing of a new one needs anyway.
void EmptyReplacedCopies(const std::string& copyPath);
// Called when a copy is in place and not yet noted; empty outside tests, which hold a copy there
// to note copies in another order than they were put in place.
extern std::function<void()> AfterCopyPlaced;
}  // namespace detail

// The calling thread's store for this computer's root (opened on first use, cached per file).
// The hive is opened for writing only when writable; a read-only open never creates the file.
Status LocalStore(RootKey root, bool writable, std::shared_ptr<Store>& out);

// A store on the network computer host (leading "\" already dropped), for the calling thread.
// Returns ConnectFailed quickly when the host cannot be reached; the network store keeps such a
// failure for a few seconds. InvalidArgument for a name that is not a host name or address.
Status NetworkStore(const std::string& host, std::shared_ptr<Store>& out);

}  // namespace zub::registry
