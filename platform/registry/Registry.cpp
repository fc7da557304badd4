/*
 * Keeps one open registry key at a time over a Store, which is the local store for the root key or
 * a network store chosen by RegistryConnect. Open reads a key's values into a shared snapshot, and
 * reads and writes then work on the handle's own copy. Flush turns the difference between that
 * copy and the snapshot into Put and Delete changes, then either commits them through the store or
 * hands them to detail::Gather, and the written values become the new snapshot. Opening another
 * key, closing, or destroying the handle flushes the open key first. Every public call leaves its
 * outcome in status_ through Fail, and Guarded turns exceptions into IoError.
 */
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

#include "platform/registry/Store.h"

namespace zub::registry {

namespace {

// Names are left out and compared separately with SameName, so this only says whether a value's
// contents changed.
bool SameData(const Value& a, const Value& b) {
    return a.type == b.type && a.dword == b.dword && a.data == b.data;
}

using detail::FoldChar;

// Whether a and b name the same value: FoldName(a) == FoldName(b), without making either.
bool SameName(const std::string& a, const std::string& b) {
    // FoldChar maps one char to one char, so names of different lengths can never match.
    if (a.size() != b.size())
        return false;
    // Mostly a name is looked up as it was written.
    if (std::memcmp(a.data(), b.data(), a.size()) == 0)
        return true;
    return std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return FoldChar(x) == FoldChar(y); });
}

// Index of the value named name in values, or -1. The search starts at from and wraps around:
// callers read and write a key's values mostly in their stored order, so starting after the last
// one found usually finds the next at once. Names are unique, so where it starts never changes
// what it finds.
int Find(const std::vector<Value>& values, const std::string& name, size_t from) {
    // Example: with n = 4 and from = 2 the loop visits 2, 3, 0, 1; a from of n or more, as left
    // after a hit on the last value, restarts at 0.
    const size_t n = values.size();
    if (from >= n)
        from = 0;
    for (size_t k = 0, i = from; k < n; ++k, i = i + 1 == n ? 0 : i + 1) {
        if (SameName(values[i].name, name))
            return static_cast<int>(i);
    }
    return -1;
}

// The values of a key that has none.
const std::vector<Value>& NoValues() {
    // Allocated once and never freed, so the reference stays valid even while statics are being
    // destroyed.
    static const auto* none = new std::vector<Value>();
    return *none;
}

// Nothing may escape the registry API: an exception becomes a failed call.
template <class Body>
bool Guarded(Status& status, Body&& body) noexcept {
    // body returns the call's success and has already set status through Fail; only an escaping
    // exception sets it here.
    try {
        return body();
    } catch (...) {
        status = Status::IoError;
        return false;
    }
}

}  // namespace

std::string FoldName(const std::string& name) {
    // The result has the same length as name, since each byte folds to one byte.
    std::string out = name;
    for (char& c : out)
        c = FoldChar(c);
    return out;
}

const char* StatusText(Status status) {
    switch (status) {
        case Status::Ok:
            return "ok";
        case Status::NotFound:
            return "key or value not found";
        case Status::WrongType:
            return "value has another type";
        case Status::NoKeyOpen:
            return "no key open";
        case Status::AccessDenied:
            return "access denied";
        case Status::StoreUnavailable:
            return "registry store unavailable";
        case Status::ConnectFailed:
            return "network registry unreachable";
        case Status::InvalidArgument:
            return "invalid name or path";
        case Status::IoError:
            return "registry store I/O error";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown registry status";
}

// The open key: the values read at opening (or stored by its last commit), shared and never
// changed, and the values as the handle's writes left them, a copy of its own made at the first
// write.
struct Registry::OpenedKey {
    // The store the key was read from and the one its commit goes to.
    std::shared_ptr<Store> store;
    int64_t id = 0;  // 0: a key that the commit is to create
    std::string path;
    SharedValues read;          // null for none
    std::vector<Value> values;  // when modified
    bool modified = false;
    bool writable = false;
    // Mutable so that const lookups such as Get can move it on.
    mutable size_t next = 0;  // where the next lookup by name starts

    // After opening or a commit, the stored values become the base and the handle's own copy is
    // dropped.
    void Reset(SharedValues stored) {
        read = std::move(stored);
        values.clear();
        modified = false;
        next = 0;
    }
    const std::vector<Value>& Read() const { return read ? *read : NoValues(); }
    const std::vector<Value>& Current() const { return modified ? values : Read(); }
    // Makes the values the handle's own, for a write.
    void Modify() {
        // The copy is made once, so read stays the snapshot that Changes compares against.
        if (!modified) {
            values = Read();
            modified = true;
        }
    }
    int Index(const std::string& name) const {
        int i = Find(Current(), name, next);
        // The next lookup starts just after this hit, which is where the next value in stored
        // order sits.
        if (i >= 0)
            next = static_cast<size_t>(i) + 1;
        return i;
    }
    const Value* Get(const std::string& name) const {
        int i = Index(name);
        // The pointer refers into Current() and is meant to be used before the next write to this
        // key.
        return i < 0 ? nullptr : &Current()[i];
    }
    // The writes that make the stored key what values holds; none when nothing changed.
    std::vector<Change> Changes() const {
        std::vector<Change> changes;
        if (!modified)
            return changes;
        const std::vector<Value>& old = Read();
        // Mostly the writes changed values in place: the same names in the same order.
        const bool inPlace =
            values.size() == old.size() &&
            std::equal(values.begin(), values.end(), old.begin(),
                       [](const Value& v, const Value& o) { return SameName(v.name, o.name); });
        // Example: old [A=1, B=2] and values [A=1, B=3] keep the same names in the same order, so
        // only B is Put.
        if (inPlace) {
            for (size_t i = 0; i < values.size(); ++i)
                if (!SameData(old[i], values[i]))
                    changes.push_back({Change::Kind::Put, values[i]});
            return changes;
        }
        // Otherwise deletes come first, one for each old value whose name is gone, then a Put for
        // each value that is new or has changed. Example: old [A, B, C] and values [A, C', D] give
        // Delete B, Put C', Put D.
        size_t from = 0;
        for (const Value& o : old) {
            // from only speeds up the search; names are unique, so it never changes the index
            // found.
            int i = Find(values, o.name, from);
            if (i < 0)
                changes.push_back({Change::Kind::Delete, o});
            else
                from = static_cast<size_t>(i) + 1;
        }
        from = 0;
        for (const Value& v : values) {
            int i = Find(old, v.name, from);
            if (i < 0 || !SameData(old[i], v))
                changes.push_back({Change::Kind::Put, v});
            if (i >= 0)
                from = static_cast<size_t>(i) + 1;
        }
        return changes;
    }
};

Registry::Registry(Access access) : access_(access) {}

// A commit that fails here is recorded only in status_.
Registry::~Registry() {
    CloseKey();
}

// Records status as the outcome of the call and returns whether it is Ok, so call bodies can
// return Fail(...) as their success.
bool Registry::Fail(Status status) const {
    status_ = status;
    return status == Status::Ok;
}

Status Registry::Noted(const Store* store, Status status) {
    // Only errors from the network store mark it failed, and NotFound does not count, since it
    // just means a missing key or value.
    if (remote_ && store == remote_.get() && status != Status::Ok && status != Status::NotFound)
        remoteFailed_ = true;
    return status;
}

void Registry::SetRootKey(RootKey root) {
    // The open key is flushed and closed, and any network connection is dropped, so later calls
    // use the local store for the new root.
    CloseKey();
    remote_.reset();
    remoteFailed_ = false;
    root_ = root;
}

bool Registry::RegistryConnect(const std::string& computerName) {
    return Guarded(status_, [&] {
        // The previous connection is dropped before anything is checked, so a failed connect
        // leaves the registry on the local store.
        CloseKey();
        remote_.reset();
        remoteFailed_ = false;
        if (root_ != RootKey::LocalMachine)
            return Fail(Status::InvalidArgument);
        // Leading backslashes are skipped, so "\\host" and "host" name the same computer; an empty
        // name, or one of backslashes only, fails.
        size_t start = computerName.find_first_not_of('\\');
        if (start == std::string::npos)
            return Fail(Status::ConnectFailed);
        std::shared_ptr<Store> store;
        Status st = NetworkStore(computerName.substr(start), store);
        // A lookup that reports Ok but gives no store counts as unreachable.
        if (st == Status::Ok && !store)
            st = Status::ConnectFailed;
        if (st == Status::Ok)
            remote_ = std::move(store);
        return Fail(st);
    });
}

Status Registry::StoreFor(bool writable, std::shared_ptr<Store>& out) {
    // Once connected, the network store serves every access, read or write.
    if (remote_) {
        out = remote_;
        return Status::Ok;
    }
    return LocalStore(root_, writable, out);
}

std::string Registry::Resolve(const std::string& key) const {
    // One leading backslash makes the path absolute, and one trailing backslash is dropped. A
    // relative path is appended to the open key's path. Example: with "Software\A" open, "B\"
    // gives "Software\A\B", "\B" gives "B", and "" gives "Software\A". With no key open, "" is
    // invalid.
    std::string_view rel = key;
    bool absolute = !rel.empty() && rel[0] == '\\';
    if (absolute)
        rel.remove_prefix(1);
    if (!rel.empty() && rel.back() == '\\')
        rel.remove_suffix(1);
    std::string path;
    if (absolute || !current_) {
        path = rel;
    } else {
        path = current_->path;
        if (!rel.empty())
            path.append("\\").append(rel);
    }
    // An empty result means invalid: an empty path, one still starting or ending with a backslash
    // (as from "\\B" or "B\\"), a doubled backslash, or an embedded NUL.
    bool valid = !path.empty() && path.front() != '\\' && path.back() != '\\' &&
                 path.find("\\\\") == std::string::npos && path.find('\0') == std::string::npos;
    return valid ? path : std::string();
}

bool Registry::Open(const std::string& key, bool canCreate, bool writable) {
    return Guarded(status_, [&] {
        std::string path = Resolve(key);
        if (path.empty())
            return Fail(Status::InvalidArgument);
        if (access_ == Access::ReadOnly)
            writable = false;
        // The open key's writes are committed first; when that fails, so does this open.
        if (!Flush())
            return false;
        std::shared_ptr<Store> store;
        Status st = StoreFor(writable, store);
        int64_t id = 0;
        SharedValues values;
        bool found = false;
        // A key to be created in a batch is created with the batch's commits.
        const bool create = canCreate && writable && !detail::Gathering();
        // When detail::AheadKey answers, a key it found takes its id and values; a key it did not
        // find is NotFound unless it may be created, and in that case the store is still asked
        // below.
        if (st == Status::Ok && detail::AheadKey(store, path, found, id, values))
            st = found || create ? Status::Ok : Status::NotFound;
        if (st == Status::Ok && !found) {
            KeySnapshot snap;
            st = Noted(store.get(), store->OpenKey(path, create, writable, snap));
            if (st == Status::Ok) {
                id = snap.id;
                // An empty value list is kept as a null snapshot, which reads the same as
                // NoValues.
                if (!snap.values.empty())
                    values = std::make_shared<const std::vector<Value>>(std::move(snap.values));
            }
        }
        // While gathering, a key that may be created but does not exist opens with id 0; Flush
        // then queues it even without writes, so it is created with the batch.
        if (st == Status::NotFound && canCreate && writable && !create) {
            id = 0;
            values = nullptr;
            st = Status::Ok;
        }
        // Only a key that can be written can be created.
        if (st == Status::NotFound && canCreate && !writable)
            st = Status::AccessDenied;
        if (st != Status::Ok)
            return Fail(st);
        // Any failure above leaves the previously open key current, with its writes already
        // flushed.
        auto opened = std::make_unique<OpenedKey>();
        opened->store = std::move(store);
        opened->id = id;
        opened->path = std::move(path);
        opened->writable = writable;
        opened->Reset(std::move(values));
        current_ = std::move(opened);
        return Fail(Status::Ok);
    });
}

bool Registry::OpenKey(const std::string& key, bool canCreate) {
    return Open(key, canCreate, access_ == Access::ReadWrite);
}

bool Registry::OpenKeyReadOnly(const std::string& key) {
    return Open(key, false, false);
}

bool Registry::KeyExists(const std::string& key) {
    // Checks the path without opening it; the open key and its uncommitted writes stay as they
    // are.
    return Guarded(status_, [&] {
        std::string path = Resolve(key);
        if (path.empty())
            return Fail(Status::InvalidArgument);
        std::shared_ptr<Store> store;
        Status st = StoreFor(false, store);
        bool exists = false;
        int64_t id = 0;
        SharedValues values;
        if (st == Status::Ok && !detail::AheadKey(store, path, exists, id, values))
            st = Noted(store.get(), store->KeyExists(path, exists));
        if (st != Status::Ok)
            return Fail(st);
        return Fail(exists ? Status::Ok : Status::NotFound);
    });
}

bool Registry::Flush() {
    return Guarded(status_, [&] {
        if (!current_)
            return Fail(Status::Ok);
        OpenedKey& key = *current_;
        std::vector<Change> changes = key.Changes();
        // A key with id 0 is still to be created, also without writes.
        if (changes.empty() && key.id != 0)
            return Fail(Status::Ok);
        const std::shared_ptr<Store>& store = key.store;
        KeySnapshot target{key.id, key.path, {}};
        Status st = Status::Ok;
        // A gathered commit leaves the store as it is until the batch ends.
        if (!detail::Gather(store, target, changes)) {
            detail::AheadDrop(store.get());
            std::vector<QueuedCommit> commits(1);
            commits[0].key = std::move(target);
            commits[0].changes = std::move(changes);
            store->CommitAll(commits);
            st = Noted(store.get(), commits[0].result);
            // The key id reported back by the commit is kept, so a key with id 0 that was created
            // is not created again by a later flush.
            if (st == Status::Ok)
                key.id = commits[0].key.id;
        }
        // A failed commit stores none of the writes; the handle forgets them too.
        SharedValues stored = key.read;
        // On success, and also when the changes were gathered, the handle's values become the new
        // snapshot, so Changes stays empty until the next write.
        if (st == Status::Ok && key.modified)
            stored = std::make_shared<const std::vector<Value>>(std::move(key.values));
        key.Reset(std::move(stored));
        return Fail(st);
    });
}

bool Registry::CloseKey() {
    return Guarded(status_, [&] {
        // The key is dropped even when its flush fails; the result reports the failure.
        bool ok = Flush();
        current_.reset();
        return ok;
    });
}

std::string Registry::CurrentPath() const {
    return current_ ? current_->path : "";
}

bool Registry::ValueExists(const std::string& name) const {
    return Guarded(status_, [&] {
        if (!current_)
            return Fail(Status::NoKeyOpen);
        return Fail(current_->Get(name) ? Status::Ok : Status::NotFound);
    });
}

ValueType Registry::GetDataType(const std::string& name) const {
    // Not wrapped in Guarded because it returns a type rather than success; None stands for both a
    // missing key and a missing value, and status_ tells which.
    try {
        if (!current_) {
            Fail(Status::NoKeyOpen);
            return ValueType::None;
        }
        const Value* v = current_->Get(name);
        Fail(v ? Status::Ok : Status::NotFound);
        return v ? v->type : ValueType::None;
    } catch (...) {
        Fail(Status::IoError);
        return ValueType::None;
    }
}

// alsoType lets one reader accept two types, as ReadString does with String and ExpandString;
// passing the same type twice accepts just one.
const Value* Registry::Typed(const std::string& name, ValueType type, ValueType alsoType) const {
    if (!current_) {
        Fail(Status::NoKeyOpen);
        return nullptr;
    }
    const Value* v = current_->Get(name);
    Status st = !v                                       ? Status::NotFound
                : v->type != type && v->type != alsoType ? Status::WrongType
                                                         : Status::Ok;
    return Fail(st) ? v : nullptr;
}

bool Registry::ReadInteger(const std::string& name, int32_t& out) const {
    return Guarded(status_, [&] {
        const Value* v = Typed(name, ValueType::DWord, ValueType::DWord);
        // The stored bits are taken as they are, so 0xFFFFFFFF reads as -1.
        if (v)
            out = static_cast<int32_t>(v->dword);
        return v != nullptr;
    });
}

bool Registry::ReadString(const std::string& name, std::string& out) const {
    return Guarded(status_, [&] {
        const Value* v = Typed(name, ValueType::String, ValueType::ExpandString);
        if (v)
            out = v->data;
        return v != nullptr;
    });
}

bool Registry::ReadBinary(const std::string& name, std::string& out) const {
    return Guarded(status_, [&] {
        const Value* v = Typed(name, ValueType::Binary, ValueType::Binary);
        if (v)
            out = v->data;
        return v != nullptr;
    });
}

bool Registry::Put(const std::string& name, Value value) {
    return Guarded(status_, [&] {
        if (!current_)
            return Fail(Status::NoKeyOpen);
        if (!current_->writable)
            return Fail(Status::AccessDenied);
        if (name.empty())
            return Fail(Status::InvalidArgument);
        current_->Modify();
        int i = current_->Index(name);
        if (i >= 0) {
            // An existing value keeps its stored spelling and place, so writing "FOO" over "Foo"
            // changes only the data, and Changes usually finds the in-place case.
            value.name = current_->values[i].name;
            current_->values[i] = std::move(value);
        } else {
            // A new name goes at the end, which is the order it is listed in and first stored.
            value.name = name;
            current_->values.push_back(std::move(value));
        }
        return Fail(Status::Ok);
    });
}

bool Registry::WriteInteger(const std::string& name, int32_t value) {
    return Put(name, Value{{}, ValueType::DWord, {}, static_cast<uint32_t>(value)});
}

bool Registry::WriteString(const std::string& name, const std::string& value) {
    return Put(name, Value{{}, ValueType::String, value, 0});
}

bool Registry::WriteExpandString(const std::string& name, const std::string& value) {
    return Put(name, Value{{}, ValueType::ExpandString, value, 0});
}

bool Registry::WriteBinary(const std::string& name, const std::string& bytes) {
    return Put(name, Value{{}, ValueType::Binary, bytes, 0});
}

bool Registry::DeleteValue(const std::string& name) {
    return Guarded(status_, [&] {
        if (!current_)
            return Fail(Status::NoKeyOpen);
        if (!current_->writable)
            return Fail(Status::AccessDenied);
        // The lookup comes before Modify, so deleting a missing name leaves the handle unmodified.
        int i = current_->Index(name);
        if (i < 0)
            return Fail(Status::NotFound);
        current_->Modify();
        current_->values.erase(current_->values.begin() + i);
        return Fail(Status::Ok);
    });
}

bool Registry::GetKeyNames(std::vector<std::string>& names) {
    return Guarded(status_, [&] {
        names.clear();
        if (!current_)
            return Fail(Status::NoKeyOpen);
        // Only subkeys are listed, from detail::AheadSubkeys or from the store; the key's pending
        // value writes play no part.
        if (current_->id != 0 && detail::AheadSubkeys(current_->store, current_->path, names))
            return Fail(Status::Ok);
        // A key not created yet has no subkeys.
        if (current_->id == 0)
            return Fail(Status::Ok);
        const KeySnapshot key{current_->id, current_->path, {}};
        return Fail(Noted(current_->store.get(), current_->store->ListSubkeys(key, names)));
    });
}

bool Registry::GetValueNames(std::vector<std::string>& names) const {
    return Guarded(status_, [&] {
        names.clear();
        if (!current_)
            return Fail(Status::NoKeyOpen);
        // Lists the values as the handle sees them now, uncommitted writes included, in stored
        // order with new names at the end.
        for (const Value& v : current_->Current())
            names.push_back(v.name);
        return Fail(Status::Ok);
    });
}

bool Registry::DeleteKey(const std::string& key) {
    // Deletes straight in the store, without flushing or closing the open key; a relative path is
    // resolved against that open key.
    return Guarded(status_, [&] {
        std::string path = Resolve(key);
        if (path.empty())
            return Fail(Status::InvalidArgument);
        if (access_ == Access::ReadOnly)
            return Fail(Status::AccessDenied);
        std::shared_ptr<Store> store;
        Status st = StoreFor(true, store);
        if (st == Status::Ok) {
            detail::AheadDrop(store.get());
            st = Noted(store.get(), store->DeleteKey(path));
        }
        return Fail(st);
    });
}

}  // namespace zub::registry
