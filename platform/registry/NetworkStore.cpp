#include "platform/registry/Store.h"

namespace zub::registry {

// No network store is built in yet: every connection fails, and callers work on this computer.
Status NetworkStore(const std::string&, std::shared_ptr<Store>&) { return Status::ConnectFailed; }

}  // namespace zub::registry
