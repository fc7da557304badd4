#pragma once

// The registry: keys in a tree under a root, holding typed values.
//
// HKEY_LOCAL_MACHINE of this computer and HKEY_CURRENT_USER are SQLite hives (see
// platform/core/Environment.h for their files); HKEY_LOCAL_MACHINE of a network computer is the
// shared PostgreSQL store reached through RegistryConnect. Callers cannot tell the stores apart.
//
// Semantics, the same on every store:
// - Key and value names are case-insensitive and case-preserving; subkeys are listed in ascending
//   order of their names compared case-insensitively (ASCII letters folded to upper case, other
//   bytes compared as they are).
// - Key paths use "\" between names; a path that starts with "\" (or any path while no key is
//   open) is taken from the root, any other path from the open key. A trailing "\" is ignored.
// - Opening a key reads all its values at once; writes made through the open key are committed
//   together, atomically, when the key is closed (CloseKey, another OpenKey, or destruction), or
//   with the other commits of the thread's CommitBatch at its end (see there). A
//   reader never sees half a value, nor half of one key's committed group. A commit stores only
//   the values that differ from what was read at opening: rewriting the values read writes
//   nothing. A commit to a key that another handle deleted meanwhile fails (NotFound) and does
//   not bring the key back. A failed OpenKey leaves the open key open (as TRegistry does), so
//   close a key before opening another by a path that does not start with "\". An OpenKey whose
//   commit of the open key fails opens nothing and reports that failure; the open key stays
//   open without the writes that failed.
// - A key opened read-only (or through a Registry made with Access::ReadOnly) is read without any
//   write access to the store, so it works for a user who cannot write the hive file.
// - Every failure is a result: no call throws.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zub::registry {

enum class RootKey { LocalMachine, CurrentUser };

// The stored types, with the numbers of the Windows registry.
enum class ValueType : uint32_t {
    None = 0,          // no such value
    String = 1,        // REG_SZ
    ExpandString = 2,  // REG_EXPAND_SZ
    Binary = 3,        // REG_BINARY
    DWord = 4,         // REG_DWORD
};

enum class Access { ReadWrite, ReadOnly };

// Why the last call failed.
enum class Status {
    Ok,
    NotFound,          // key or value missing
    WrongType,         // the value exists with another type
    NoKeyOpen,         // a value call without an open key
    AccessDenied,      // a write through a read-only key, or the file's permissions
    StoreUnavailable,  // the hive cannot be opened: no folder, not a database, truncated, locked
    ConnectFailed,     // the network computer cannot be reached
    InvalidArgument,   // an empty or malformed name or path
    IoError,           // the store failed while reading or committing
};

const char* StatusText(Status status);

// One value as stored. DWord data is the 32-bit value; strings are UTF-8 text without a
// terminating zero; binary is raw bytes.
struct Value {
    std::string name;  // as first written (case kept)
    ValueType type = ValueType::None;
    std::string data;  // String/ExpandString/Binary bytes
    uint32_t dword = 0;
};

class Store;

// A registry handle in the manner of the class library's TRegistry: a root key, at most one open
// key, and optionally a connection to a network computer. Not for use by two threads at once.
class Registry {
  public:
    explicit Registry(Access access = Access::ReadWrite);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Selects the root (closes an open key and ends a network connection). Default LocalMachine.
    void SetRootKey(RootKey root);
    RootKey GetRootKey() const { return root_; }

    // Connects to HKEY_LOCAL_MACHINE of the network computer computerName (leading "\" dropped);
    // false when it cannot be reached or the root is not LocalMachine.
    bool RegistryConnect(const std::string& computerName);
    // Whether the network computer failed a call of this handle since RegistryConnect: it gave
    // no answer within the answer timeout, the connection broke, or the server returned an error
    // (a missing key or value is no failure). The handle stays connected and its later calls
    // fail too, at once for a lost connection; what the calls read is then partial, so a pass
    // that needed the network computer is to be made on this computer's registry instead.
    bool RemoteFailed() const { return remoteFailed_; }

    // Opens key for reading and writing (read-only when the handle was made with
    // Access::ReadOnly), creating it and its missing parents when canCreate.
    bool OpenKey(const std::string& key, bool canCreate);
    // Opens key for reading only; never creates it.
    bool OpenKeyReadOnly(const std::string& key);
    // Whether key exists (the open key is left open).
    bool KeyExists(const std::string& key);
    // Commits the writes made through the open key and closes it. False when the commit failed
    // (then none of that key's pending writes is stored).
    bool CloseKey();
    bool HasCurrentKey() const { return current_ != nullptr; }
    // The full path of the open key, empty when none.
    std::string CurrentPath() const;

    bool ValueExists(const std::string& name) const;
    // ValueType::None when there is no such value or no key is open.
    ValueType GetDataType(const std::string& name) const;

    // Each read succeeds only for a value of the right type; out is untouched on failure.
    bool ReadInteger(const std::string& name, int32_t& out) const;     // REG_DWORD
    bool ReadString(const std::string& name, std::string& out) const;  // REG_SZ or REG_EXPAND_SZ,
                                                                       // never expanded
    bool ReadBinary(const std::string& name, std::string& out) const;  // REG_BINARY

    bool WriteInteger(const std::string& name, int32_t value);
    bool WriteString(const std::string& name, const std::string& value);
    bool WriteExpandString(const std::string& name, const std::string& value);
    bool WriteBinary(const std::string& name, const std::string& bytes);
    bool DeleteValue(const std::string& name);

    // Names of the open key's subkeys, in registry order; replaces the list's contents.
    bool GetKeyNames(std::vector<std::string>& names);
    // Names of the open key's values, in the order they were first written.
    bool GetValueNames(std::vector<std::string>& names) const;

    // Deletes key with all its subkeys and values.
    bool DeleteKey(const std::string& key);

    // The outcome of the last call.
    Status LastStatus() const { return status_; }

  private:
    struct OpenedKey;
    bool Open(const std::string& key, bool canCreate, bool writable);
    // Commits the open key's pending writes; it stays open.
    bool Flush();
    // The store of the selected root: the network computer's when connected.
    Status StoreFor(bool writable, std::shared_ptr<Store>& out);
    // The full path of key (see the path rules above); empty when key is malformed.
    std::string Resolve(const std::string& key) const;
    // The open key's value called name when its type is type or alsoType; else null, and the
    // status says why (NoKeyOpen, NotFound, WrongType).
    const Value* Typed(const std::string& name, ValueType type, ValueType alsoType) const;
    bool Put(const std::string& name, Value value);
    bool Fail(Status status) const;
    // status as a call of store gave it, noted when it is a failure of the network computer.
    Status Noted(const Store* store, Status status);

    Access access_;
    RootKey root_ = RootKey::LocalMachine;
    std::shared_ptr<Store> remote_;
    bool remoteFailed_ = false;
    std::unique_ptr<OpenedKey> current_;
    mutable Status status_ = Status::Ok;
};

// A key or value name as every store compares and orders names: ASCII letters folded to upper
// case, other bytes as they are. Two names with the same folding name the same key.
std::string FoldName(const std::string& name);

// The owner number of commits whose failures nobody asks for.
inline constexpr int64_t kUncountedCommits = -1;

// Gathers the commits that the calling thread makes through any Registry handle while it is
// open (key closes, and the keys that OpenKey creates) and stores them at Finish, in one
// transaction per store, made durable once: a crash before then loses all of them and nothing
// else. Until Finish every handle, also of this thread, reads the stores as they were before the
// batch, and a key created in the batch does not exist yet. CloseKey succeeds for a gathered
// commit; whether it was stored, Finish tells by the owners of the commits (see BatchOwner).
// DeleteKey is not gathered. A batch made while the thread has one open gathers nothing: the
// outer one gets the commits.
class CommitBatch {
  public:
    CommitBatch();
    // Finishes the batch when Finish was not called.
    ~CommitBatch();
    CommitBatch(const CommitBatch&) = delete;
    CommitBatch& operator=(const CommitBatch&) = delete;

    // Stores the gathered commits and ends the gathering. Returns the owners whose commits
    // failed, each once, in the order of their first commit; never kUncountedCommits.
    std::vector<int64_t> Finish();
    // Whether this batch gathers (false for one inside another, and after Finish).
    bool Gathering() const { return state_ != nullptr; }

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// While it lives, the commits that the calling thread makes into its open batch belong to
// owner (the caller's number, kUncountedCommits for none); the previous owner comes back after.
class BatchOwner {
  public:
    explicit BatchOwner(int64_t owner);
    ~BatchOwner();
    BatchOwner(const BatchOwner&) = delete;
    BatchOwner& operator=(const BatchOwner&) = delete;

  private:
    int64_t previous_;
};

// While it lives, the calling thread's opens, existence checks and subkey listings of the key at
// path and of every key below it are answered from one read of that subtree per store (made at
// the first such call on that store) instead of one query each: a consistent view of the
// subtree as it was then. A write by the thread to a store (a commit outside a batch, a
// deleted key, a batch's end) makes its later reads go to the store again; commits gathered in
// a batch leave the store, and so what was read ahead, as it was. One inside another reads
// nothing ahead: the outer one serves.
class ReadAhead {
  public:
    explicit ReadAhead(const std::string& path);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace zub::registry
