/*
 * Maps Windows error codes to errno values, tests descriptors and pipe ids, ends pipe ends and
 * counts a server's live threads. TThreadCounter keeps its count and a manual-reset zero event
 * under one mutex: Increment resets the event, Decrement sets it when the count reaches 0, and
 * WaitUntilZero waits for the event and then takes the lock once.
 */
#include "pipes/PipeUtils.h"

#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

#include "platform/dispatch/Dispatcher.h"

namespace zub {

// Several codes share one errno value (231 and 997 both give EAGAIN), so the mapping cannot be
// reversed.
int ErrnoFromWindowsError(uint32_t windowsError) {
    switch (windowsError) {
        case 0:
            return 0;
        case 2:  // ERROR_FILE_NOT_FOUND
        case 3:  // ERROR_PATH_NOT_FOUND
            return ENOENT;
        case 5:  // ERROR_ACCESS_DENIED
            return EACCES;
        case 6:  // ERROR_INVALID_HANDLE
            return EBADF;
        case 8:   // ERROR_NOT_ENOUGH_MEMORY
        case 14:  // ERROR_OUTOFMEMORY
            return ENOMEM;
        case 87:  // ERROR_INVALID_PARAMETER
            return EINVAL;
        case 109:  // ERROR_BROKEN_PIPE
            return kErrorBrokenPipe;
        case 121:  // ERROR_SEM_TIMEOUT
            return ETIMEDOUT;
        case 231:  // ERROR_PIPE_BUSY
            return kErrorPipeBusy;
        case 232:  // ERROR_NO_DATA
            return kErrorNoData;
        case 233:  // ERROR_PIPE_NOT_CONNECTED
            return ENOTCONN;
        case 234:  // ERROR_MORE_DATA
            return kErrorMoreData;
        case 535:  // ERROR_PIPE_CONNECTED
            return EISCONN;
        case 995:  // ERROR_OPERATION_ABORTED
            return kErrorOperationAborted;
        case 997:  // ERROR_IO_PENDING
            return kErrorIoPending;
        default:
            return EIO;
    }
}

// The worker sends no error notice for these two values.
bool IsBrokenPipe(int error) {
    return error == EPIPE || error == ECONNRESET;
}

bool IsHandleValid(int fd) {
    return fd >= 0;
}

bool IsPipeIdValid(uint32_t pipeId) {
    return pipeId != 0 && pipeId != INVALID_HANDLE_VALUE;
}

void CloseAndInvalidate(int& fd) {
    if (IsHandleValid(fd)) {
        close(fd);
    }
    // Set even when fd was already invalid, so a later call (the worker's destructor) closes
    // nothing twice.
    fd = -1;
}

void ShutdownPipe(int fd, bool disconnect) {
    if (!IsHandleValid(fd)) {
        return;
    }
    // The client end skips the shutdown and is only closed.
    if (disconnect) {
        shutdown(fd, SHUT_RDWR);
    }
    close(fd);
}

void RaiseSystemError(int error) {
    throw std::system_error(error, std::system_category());
}

void PumpMessages() {
    dispatch::Pump(dispatch::WakeMask::kAll);
}

TThreadCounter::TThreadCounter() = default;

TThreadCounter::~TThreadCounter() = default;

int32_t TThreadCounter::Count() const {
    std::lock_guard lock(FLock);
    return FCount;
}

void TThreadCounter::Increment() {
    std::lock_guard lock(FLock);
    ++FCount;
    // The event starts set at count 0 and is reset with every increment, so a wait blocks while
    // any thread is counted.
    FZeroEvent.Reset();
}

void TThreadCounter::Decrement() {
    std::lock_guard lock(FLock);
    // An extra decrement at 0 leaves the count at 0 and sets the event again.
    if (FCount > 0) {
        --FCount;
    }
    if (FCount == 0) {
        FZeroEvent.Set();
    }
}

void TThreadCounter::WaitUntilZero() {
    dispatch::WaitPumping(FZeroEvent, dispatch::WakeMask::kSent);
    // The last decrement sets the event under the lock: once this thread has had the lock too,
    // the decrementing thread is done with the counter, which may then be destroyed.
    std::lock_guard lock(FLock);
}

}  // namespace zub
