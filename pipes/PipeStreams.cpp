/*
 * Byte streams for pipe messages: a growable heap stream, a read-only view over bytes already
 * received, and a file stream using positional I/O. TPipeMultiMsg picks the file stream when it
 * can make a temporary file, and the heap stream otherwise. All keep their own position, so reads
 * and writes never move a shared file offset.
 */
#include "pipes/PipeStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/core/Environment.h"

namespace zub {

namespace {

int64_t ReadMemory(const char* data, int64_t size, int64_t& position, void* buffer, int64_t count) {
    // Copies what lies between position and size, capped at count. A position past the end or a
    // negative count copies nothing and leaves position as it was.
    int64_t n = std::clamp<int64_t>(size - position, 0, std::max<int64_t>(count, 0));
    if (n > 0)
        std::memcpy(buffer, data + position, static_cast<size_t>(n));
    position += n;
    return n;
}

}  // namespace

std::string TStream::ReadString() {
    // Sizes the string to the bytes left, then trims it to what Read really returned.
    std::string text(static_cast<size_t>(std::max<int64_t>(Size() - Position(), 0)), '\0');
    text.resize(static_cast<size_t>(Read(text.data(), static_cast<int64_t>(text.size()))));
    return text;
}

TFastMemStream::~TFastMemStream() {
    std::free(FMemory);
}

int64_t TFastMemStream::GrownCapacity(int64_t NewCapacity) {
    if (NewCapacity <= 0)
        return 0;
    // Growth adds room ahead: 1000 bytes gives 66535, and 100000 gives 125000. Small writes then
    // seldom reallocate.
    return NewCapacity <= 65535 ? NewCapacity + 65535 : NewCapacity + NewCapacity / 4;
}

void TFastMemStream::Realloc(int64_t NewCapacity) {
    int64_t capacity = GrownCapacity(NewCapacity);
    if (capacity == FCapacity)
        return;
    if (capacity == 0) {
        std::free(FMemory);
        FMemory = nullptr;
    } else {
        // Only the first block is zeroed. Bytes added later by realloc are not, which is why Write
        // fills any gap itself.
        void* block = FMemory ? std::realloc(FMemory, static_cast<size_t>(capacity))
                              : std::calloc(1, static_cast<size_t>(capacity));
        // On failure FMemory and FCapacity stay as they were, so the stream remains usable.
        if (!block)
            throw std::bad_alloc();
        FMemory = static_cast<char*>(block);
    }
    FCapacity = capacity;
}

void TFastMemStream::SetPosition(int64_t Position) {
    FPosition = std::max<int64_t>(Position, 0);
}

int64_t TFastMemStream::Read(void* Buffer, int64_t Count) {
    return ReadMemory(FMemory, FSize, FPosition, Buffer, Count);
}

void TFastMemStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0)
        return;
    int64_t end = FPosition + Count;
    if (end > FCapacity)
        Realloc(end);
    // A position set past the end leaves a gap, which is zero-filled so that no stale heap bytes
    // show up between old and new data.
    if (FPosition > FSize)
        std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
    std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    FSize = std::max(FSize, end);
}

void TFastMemStream::Clear() {
    Realloc(0);
    FSize = 0;
    FPosition = 0;
}

int64_t TMemoryViewStream::Read(void* Buffer, int64_t Count) {
    return ReadMemory(FData, FSize, FPosition, Buffer, Count);
}

void TMemoryViewStream::Write(const void*, int64_t) {
    throw std::logic_error("a received message cannot be written to");
}

TFileStream::~TFileStream() {
    ::close(FFd);
}

void TFileStream::SetPosition(int64_t Position) {
    FPosition = std::max<int64_t>(Position, 0);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
    int64_t done = 0;
    // A read that hits end of file or an error stops early and returns the short count. An
    // interrupted call is retried.
    while (done < Count) {
        ssize_t n = pread(FFd, static_cast<char*>(Buffer) + done, static_cast<size_t>(Count - done),
                          FPosition);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
        FPosition += n;
    }
    return done;
}

void TFileStream::Write(const void* Buffer, int64_t Count) {
    int64_t done = 0;
    while (done < Count) {
        ssize_t n = pwrite(FFd, static_cast<const char*>(Buffer) + done,
                           static_cast<size_t>(Count - done), FPosition);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that makes no progress is reported as ENOSPC, so the loop cannot spin.
        if (n <= 0)
            throw std::system_error(n < 0 ? errno : ENOSPC, std::generic_category());
        done += n;
        FPosition += n;
    }
    FSize = std::max(FSize, FPosition);
}

TPipeMultiMsg::TPipeMultiMsg() {
    std::string dir = env::GetOr("TMPDIR", "/tmp");
    if (dir.empty())
        dir = "/tmp";
    std::string name = dir + "/PMMXXXXXX";
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
        // Unlinked at once, the file has no name left and disappears when the descriptor closes.
        unlink(name.c_str());
        FStream = std::make_unique<TFileStream>(fd);
        FInFile = true;
    } else {
        // When no temporary file can be made, the message is held in memory instead, and FInFile
        // stays false.
        FStream = std::make_unique<TFastMemStream>();
    }
}

}  // namespace zub
