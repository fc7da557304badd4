/*
 * Hands each thread one PgStore per connection key of a host, kept in a thread-local map for the
 * thread's lifetime, and connects it before handing it out.
 */
#include <map>

#include "platform/registry/PgConnection.h"
#include "platform/registry/PgStore.h"
#include "platform/registry/Store.h"

namespace zub::registry {

Status NetworkStore(const std::string& host, std::shared_ptr<Store>& out) {
    if (!pg::IsValidHostName(host))
        return Status::InvalidArgument;
    // One store, and so one connection, per thread and host.
    thread_local std::map<std::string, std::shared_ptr<PgStore>> stores;
    const std::string key = pg::ConnectionKey(host);
    // On first use of a key this inserts an empty pointer, which the next line fills; hosts with
    // the same key share one store.
    std::shared_ptr<PgStore>& store = stores[key];
    if (!store)
        store = std::make_shared<PgStore>(host, key);
    // Runs on every call; a store whose connection fails stays cached for the next call.
    Status status = store->Connect();
    if (status != Status::Ok)
        return status;
    out = store;
    return Status::Ok;
}

}  // namespace zub::registry
