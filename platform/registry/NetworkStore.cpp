#include <map>

#include "platform/registry/PgConnection.h"
#include "platform/registry/PgStore.h"
#include "platform/registry/Store.h"

namespace zub::registry {

Status NetworkStore(const std::string& host, std::shared_ptr<Store>& out) {
    std::string name = host.substr(std::min(host.find_first_not_of('\\'), host.size()));
    if (!pg::IsValidHostName(name))
        return Status::InvalidArgument;
    // One store, and so one connection, per thread and host.
    thread_local std::map<std::string, std::shared_ptr<PgStore>> stores;
    std::shared_ptr<PgStore>& store = stores[pg::ConnectionKey(name)];
    if (!store)
        store = std::make_shared<PgStore>(name);
    Status status = store->Connect();
    if (status != Status::Ok)
        return status;
    out = store;
    return Status::Ok;
}

}  // namespace zub::registry
