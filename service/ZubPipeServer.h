#pragma once

// The service's pipe: a TPipeServer on "ZubPipe", with one joined message bounded so that no
// client can make the service hold ever more memory.

#include <memory>

#include "service/ServicePipe.h"

namespace zub::service {

// Makes the pipe server of the service; the server itself is created by Start, in the thread
// that calls it, which becomes its owner.
std::unique_ptr<TServicePipe> MakeZubPipeServer();

}  // namespace zub::service
