#pragma once

// The service's pipe: a TPipeServer on "ZubPipe", with one joined message bounded so that no
// client can make the service hold ever more memory.

#include <chrono>
#include <memory>

#include "service/ServicePipe.h"

namespace zub::service {

// How long the listener waits before it tries again after a failure.
inline constexpr std::chrono::milliseconds kPipeRetryPause{1000};

// Makes the pipe server of the service; the server itself is created by Start, in the thread
// that calls it, which becomes its owner.
std::unique_ptr<TServicePipe> MakeZubPipeServer();
// The same with another pause of the listener after a failure.
std::unique_ptr<TServicePipe> MakeZubPipeServerWithRetryPause(std::chrono::milliseconds RetryPause);

}  // namespace zub::service
