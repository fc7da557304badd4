#pragma once

// The notify sound of the notices, played through libcanberra without waiting for it.

#include <memory>
#include <string>

struct ca_context;

namespace zub {

// The sound file the agent prefers, relative to the current folder.
inline constexpr char NotifySoundFileName[] = "Notify.wav";
// The sound theme's event played when there is no such file.
inline constexpr char NotifySoundEventId[] = "dialog-information";

class INotifySound {
  public:
    virtual ~INotifySound() = default;
    // Starts the sound and returns at once; a sound that cannot be played is not reported.
    virtual void Play() = 0;
};

// The absolute path of NotifySoundFileName in the current folder when it is a file there, else
// the empty text (then the theme's sound plays).
std::string NotifySoundFile();

class CanberraNotifySound final : public INotifySound {
  public:
    CanberraNotifySound();
    ~CanberraNotifySound() override;
    CanberraNotifySound(const CanberraNotifySound&) = delete;
    CanberraNotifySound& operator=(const CanberraNotifySound&) = delete;

    void Play() override;
    // The libcanberra result of the latest Play (0 is success), for tests.
    int LastResult() const { return lastResult_; }

  private:
    ca_context* context_ = nullptr;
    int lastResult_ = 0;
};

}  // namespace zub
