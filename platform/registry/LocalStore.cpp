// This computer's hives: one store a thread and hive file, kept for the thread's lifetime so
// that a minute check of many users reuses one connection and its prepared statements.

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "platform/core/Environment.h"
#include "platform/registry/SqliteStore.h"

namespace zub::registry {

namespace {

// A thread rarely uses more than the two hives; tests move them often.
constexpr size_t kMaxCachedHives = 8;

struct Cache {
    std::map<std::string, std::shared_ptr<SqliteStore>> stores;
    std::map<std::string, uint64_t> checkedIn;  // the scope in which a path was last checked
    // The published copy that the thread reads, only within the read-ahead or batch that opened
    // it (copyScope): outside one every call opens the copy afresh, so that no connection stays
    // on a copy that was replaced.
    std::shared_ptr<SqliteStore> copy;
    uint64_t copyScope = 0;
};

Cache& ThreadCache() {
    thread_local Cache cache;
    return cache;
}

// The process's effective uid, asked of the system once: every store call needs it, and a
// system call each would cost the minute check of many users a good part of its time. A child of
// fork asks again, so that one that takes another account's uid before it uses the registry
// sees its own.
std::atomic<int64_t> knownEuid{-1};

void ForgetEuid() {
    knownEuid.store(-1, std::memory_order_relaxed);
}

uid_t EffectiveUid() {
    static const bool forgottenAtFork = pthread_atfork(nullptr, nullptr, ForgetEuid) == 0;
    (void)forgottenAtFork;
    int64_t euid = knownEuid.load(std::memory_order_relaxed);
    if (euid < 0) {
        euid = geteuid();
        knownEuid.store(euid, std::memory_order_relaxed);
    }
    return static_cast<uid_t>(euid);
}

// A process that is neither root nor the owner of the machine hive reads its published copy:
// the hive is its owner's alone (HiveCopy.h).
bool ReadsCopy(const std::string& hive) {
    const uid_t self = EffectiveUid();
    if (self == 0)
        return false;
    struct stat st {};
    return stat(hive.c_str(), &st) == 0 && st.st_uid != self;
}

Status CopyStore(Cache& cache, const std::string& path, uint64_t scope,
                 std::shared_ptr<Store>& out) {
    std::shared_ptr<SqliteStore> store;
    if (scope != 0 && cache.copy && cache.copyScope == scope && cache.copy->Path() == path) {
        store = cache.copy;
    } else {
        store =
            std::make_shared<SqliteStore>(path, kMachineHiveModes, StoreRole{"", /*isCopy=*/true});
        cache.copy = scope != 0 ? store : nullptr;
        cache.copyScope = scope;
    }
    Status st = store->Connect(false);
    if (st != Status::Ok)
        return st;
    out = std::move(store);
    return Status::Ok;
}

// The thread's store of the hive at path, made on first use.
std::shared_ptr<SqliteStore>& HiveStore(Cache& cache, const std::string& path, bool machine,
                                        uint64_t scope) {
    auto it = cache.stores.find(path);
    // A hive replaced or removed under an open connection is reopened from its path; within one
    // read-ahead or batch, which works on one view of the hive, that is looked at once.
    uint64_t& checked = cache.checkedIn[path];
    const bool recheck = scope == 0 || checked != scope;
    checked = scope;
    if (it != cache.stores.end() && recheck && !it->second->StillCurrent()) {
        cache.stores.erase(it);
        it = cache.stores.end();
    }
    if (it == cache.stores.end()) {
        if (cache.stores.size() >= kMaxCachedHives) {
            cache.checkedIn.erase(cache.stores.begin()->first);
            cache.stores.erase(cache.stores.begin());
        }
        auto store =
            machine ? std::make_shared<SqliteStore>(path, kMachineHiveModes,
                                                    StoreRole{env::MachineHiveCopyPath(), false})
                    : std::make_shared<SqliteStore>(path, kUserHiveModes);
        it = cache.stores.emplace(path, std::move(store)).first;
    }
    return it->second;
}

}  // namespace

Status LocalStore(RootKey root, bool writable, std::shared_ptr<Store>& out) {
    Cache& cache = ThreadCache();
    bool machine = root == RootKey::LocalMachine;
    std::string path = machine ? env::MachineHivePath() : env::UserHivePath();
    if (path.empty())
        return Status::StoreUnavailable;
    const uint64_t scope = detail::ScopeGeneration();
    if (cache.copy && cache.copyScope != scope)
        cache.copy.reset();
    if (machine && ReadsCopy(path))
        return CopyStore(cache, env::MachineHiveCopyPath(), scope, out);

    std::shared_ptr<SqliteStore>& store = HiveStore(cache, path, machine, scope);
    Status st = store->Connect(writable);
    if (st != Status::Ok)
        return st;
    out = store;
    return Status::Ok;
}

Status MachineHiveStore(std::shared_ptr<SqliteStore>& out) {
    const std::string path = env::MachineHivePath();
    if (path.empty())
        return Status::StoreUnavailable;
    if (ReadsCopy(path))
        return Status::AccessDenied;
    out = HiveStore(ThreadCache(), path, true, detail::ScopeGeneration());
    return Status::Ok;
}

}  // namespace zub::registry
