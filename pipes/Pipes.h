#pragma once

// The pipe components and the message format: one include for the programs that talk over the
// pipe "ZubPipe" (the service serves it, the tray agent and the manager connect).

#include "pipes/PipeClient.h"   // IWYU pragma: export
#include "pipes/PipeServer.h"   // IWYU pragma: export
#include "pipes/PipeStreams.h"  // IWYU pragma: export
#include "pipes/PipeThread.h"   // IWYU pragma: export
#include "pipes/PipeTypes.h"    // IWYU pragma: export
#include "pipes/PipeUtils.h"    // IWYU pragma: export
#include "pipes/ThreadSync.h"   // IWYU pragma: export
#include "pipes/WriteQueue.h"   // IWYU pragma: export
#include "pipes/ZubMessage.h"   // IWYU pragma: export
