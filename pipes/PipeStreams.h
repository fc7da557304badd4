#pragma once

// The streams that carry received messages: the receive buffer with its growth rule, and the store
// of a long message being joined (a temporary file, else memory).

#include <cstdint>
#include <memory>
#include <string>

namespace zub {

// A seekable byte stream. Sizes and positions are 64-bit; a failed write raises std::system_error
// (or std::bad_alloc).
class TStream {
  public:
    virtual ~TStream() = default;
    virtual int64_t Size() const = 0;
    virtual int64_t Position() const = 0;
    virtual void SetPosition(int64_t Position) = 0;
    // Reads up to Count bytes at the position; returns how many were read.
    virtual int64_t Read(void* Buffer, int64_t Count) = 0;
    // Writes Count bytes at the position, growing the stream as needed.
    virtual void Write(const void* Buffer, int64_t Count) = 0;

    // Everything from the position to the end, as text.
    std::string ReadString();
};

// A memory stream of one block whose growth leaves room: a request for n bytes gets n + 65535 up to
// 65535 and n + n / 4 above, so a message costs one allocation in the usual case.
class TFastMemStream : public TStream {
  public:
    TFastMemStream() = default;
    ~TFastMemStream() override;
    TFastMemStream(const TFastMemStream&) = delete;
    TFastMemStream& operator=(const TFastMemStream&) = delete;

    int64_t Size() const override { return FSize; }
    int64_t Position() const override { return FPosition; }
    void SetPosition(int64_t Position) override;
    int64_t Read(void* Buffer, int64_t Count) override;
    void Write(const void* Buffer, int64_t Count) override;
    // Size 0, block freed.
    void Clear();

    const char* Memory() const { return FMemory; }
    int64_t Capacity() const { return FCapacity; }

    // The capacity that a request for NewCapacity bytes gets (0 frees the block).
    static int64_t GrownCapacity(int64_t NewCapacity);

  private:
    void Realloc(int64_t NewCapacity);

    char* FMemory = nullptr;
    int64_t FCapacity = 0;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// A read-only stream over memory that someone else owns; a write raises std::logic_error.
class TMemoryViewStream : public TStream {
  public:
    TMemoryViewStream(const char* Data, int64_t Size) : FData(Data), FSize(Size) {}

    int64_t Size() const override { return FSize; }
    int64_t Position() const override { return FPosition; }
    void SetPosition(int64_t Position) override { FPosition = Position < 0 ? 0 : Position; }
    int64_t Read(void* Buffer, int64_t Count) override;
    void Write(const void* Buffer, int64_t Count) override;

  private:
    const char* FData;
    int64_t FSize;
    int64_t FPosition = 0;
};

// A stream over an open file that this object owns and closes.
class TFileStream : public TStream {
  public:
    explicit TFileStream(int Fd) : FFd(Fd) {}
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Size() const override { return FSize; }
    int64_t Position() const override { return FPosition; }
    void SetPosition(int64_t Position) override;
    int64_t Read(void* Buffer, int64_t Count) override;
    void Write(const void* Buffer, int64_t Count) override;

  private:
    int FFd;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// The store of one message being joined from its chunks: an unnamed temporary file "PMM..." in
// $TMPDIR (else /tmp), created exclusively and unlinked at once so none is ever left behind, or
// memory when no such file can be made.
class TPipeMultiMsg {
  public:
    TPipeMultiMsg();
    TStream& Stream() { return *FStream; }
    bool InFile() const { return FInFile; }

  private:
    std::unique_ptr<TStream> FStream;
    bool FInFile = false;
};

}  // namespace zub
