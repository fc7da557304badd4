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
};

}  // namespace

Status LocalStore(RootKey root, bool writable, std::shared_ptr<Store>& out) {
    thread_local Cache cache;
    bool machine = root == RootKey::LocalMachine;
    std::string path = machine ? env::MachineHivePath() : env::UserHivePath();
    if (path.empty())
        return Status::StoreUnavailable;

    auto it = cache.stores.find(path);
    // A hive replaced or removed under an open connection is reopened from its path.
    if (it != cache.stores.end() && !it->second->StillCurrent()) {
        cache.stores.erase(it);
        it = cache.stores.end();
    }
    if (it == cache.stores.end()) {
        if (cache.stores.size() >= kMaxCachedHives)
            cache.stores.erase(cache.stores.begin());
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
