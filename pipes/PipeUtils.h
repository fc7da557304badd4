#pragma once

// Small routines every pipe component uses, and the thread counter of the pipe server.
//
// Error codes: where the named pipe reported Windows error codes (GetLastError, the ErrorCode of
// OnPipeError, the lParam of the error notices), this code reports errno values. The constants
// and ErrnoFromWindowsError below give the errno value that stands for each Windows code.
//
// Handles: a pipe end is a socket descriptor (valid when >= 0) inside its worker; outside, a
// connection is named by its 32-bit pipe id (valid when neither 0 nor INVALID_HANDLE_VALUE).

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/sync/Event.h"

namespace zub {

inline constexpr uint32_t INVALID_HANDLE_VALUE = 0xFFFFFFFFu;

// ERROR_BROKEN_PIPE (109): the peer closed; ECONNRESET counts the same (IsBrokenPipe).
inline constexpr int kErrorBrokenPipe = EPIPE;
// ERROR_NO_DATA (232): a client that connected and went again before it was accepted.
inline constexpr int kErrorNoData = ECONNABORTED;
// ERROR_MORE_DATA (234): a record longer than the buffer.
inline constexpr int kErrorMoreData = EMSGSIZE;
// ERROR_IO_PENDING (997): nothing can be done now; wait for poll().
inline constexpr int kErrorIoPending = EAGAIN;
// ERROR_PIPE_BUSY (231): no free instance in time.
inline constexpr int kErrorPipeBusy = EAGAIN;
// ERROR_OPERATION_ABORTED (995).
inline constexpr int kErrorOperationAborted = ECANCELED;

// The errno value that stands for a Windows error code; EIO for a code without a counterpart, 0
// for 0.
int ErrnoFromWindowsError(uint32_t windowsError);

// An ordinary end of the connection (end of stream, EPIPE, ECONNRESET), never an error event.
bool IsBrokenPipe(int error);

// True for a descriptor (>= 0).
bool IsHandleValid(int fd);
// True for a pipe id that names a connection: neither 0 nor INVALID_HANDLE_VALUE.
bool IsPipeIdValid(uint32_t pipeId);

// Closes fd when valid; fd becomes -1 in every case.
void CloseAndInvalidate(int& fd);

// Ends a pipe end: nothing for an invalid fd; else, when disconnect (the server end), shuts the
// connection down so that unread data is dropped and the peer sees the end, then closes fd.
// Nothing is flushed: "sent" means handed to the kernel, so a peer that never reads cannot hold
// this up. Errors are ignored.
void ShutdownPipe(int fd, bool disconnect);

// Throws std::system_error for error (by default the calling thread's errno).
[[noreturn]] void RaiseSystemError(int error = errno);

// Runs every item waiting in the calling thread's dispatcher until none is left.
void PumpMessages();

// Counts the live threads of a pipe server and lets its owner thread wait for them to end.
class TThreadCounter {
  public:
    TThreadCounter();
    ~TThreadCounter();
    TThreadCounter(const TThreadCounter&) = delete;
    TThreadCounter& operator=(const TThreadCounter&) = delete;

    int32_t Count() const;
    void Increment();
    // Down by one when above 0; the zero event is set whenever the count is then 0.
    void Decrement();
    // In the owner thread: waits until the count is 0, running meanwhile what other threads send
    // to the calling thread (the ending threads need it for their end handlers and last notices).
    void WaitUntilZero();

  private:
    mutable std::mutex FLock;
    sync::Event FZeroEvent{sync::Event::Kind::kManualReset, true};
    int32_t FCount = 0;
};

}  // namespace zub
