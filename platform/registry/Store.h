#pragma once

// The interface between the Registry handle and the stores behind it. Internal to the registry
// library; callers use Registry.h.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace zub::registry {

// A key as read when it was opened: its identity in the store, and all its values.
struct KeySnapshot {
    int64_t id = 0;
    std::string path;           // the path as the caller gave it, "\"-separated, no leading "\"
    std::vector<Value> values;  // in the order they were first written
};

// One pending change of an open key, applied in order at commit.
struct Change {
    enum class Kind { Put, Delete } kind = Kind::Put;
    Value value;  // for Delete only value.name counts
};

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
    // Applies the changes to the key in one transaction: all or none.
    virtual Status Commit(const KeySnapshot& key, const std::vector<Change>& changes) = 0;
    // Deletes the key at path with everything below it.
    virtual Status DeleteKey(const std::string& path) = 0;
};

// The calling thread's store for this computer's root (opened on first use, cached per file).
// The hive is opened for writing only when writable; a read-only open never creates the file.
Status LocalStore(RootKey root, bool writable, std::shared_ptr<Store>& out);

// A store on the network computer host (leading "\" already dropped), for the calling thread.
// Returns ConnectFailed quickly when the host cannot be reached; the network store keeps such a
// failure for a few seconds. InvalidArgument for a name that is not a host name or address.
Status NetworkStore(const std::string& host, std::shared_ptr<Store>& out);

// Folds a key or value name for comparison and ordering: ASCII letters to upper case.
std::string FoldName(const std::string& name);

}  // namespace zub::registry
