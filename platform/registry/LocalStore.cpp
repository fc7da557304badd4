// This computer's hives: one store a thread and hive file, kept for the thread's lifetime so
// that a minute check of many users reuses one connection and its prepared statements.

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
};

}  // namespace

Status LocalStore(RootKey root, bool writable, std::shared_ptr<Store>& out) {
    thread_local Cache cache;
    bool machine = root == RootKey::LocalMachine;
    std::string path = machine ? env::MachineHivePath() : env::UserHivePath();
    if (path.empty())
        return Status::StoreUnavailable;

    auto it = cache.stores.find(path);
    // A hive replaced or removed under an open connection is reopened from its path; within one
    // read-ahead or batch, which works on one view of the hive, that is looked at once.
    const uint64_t scope = detail::ScopeGeneration();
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
            std::make_shared<SqliteStore>(path, machine ? kMachineHiveModes : kUserHiveModes);
        it = cache.stores.emplace(path, std::move(store)).first;
    }
    Status st = it->second->Connect(writable);
    if (st != Status::Ok)
        return st;
    out = it->second;
    return Status::Ok;
}

}  // namespace zub::registry
