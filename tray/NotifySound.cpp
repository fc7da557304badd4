/*
 * Plays the notices' sound through one libcanberra context that lives as long as the object. Each
 * Play prefers Notify.wav in the current folder, falls back to the theme event, and stores the
 * result for tests.
 */
#include "tray/NotifySound.h"

#include <canberra.h>

#include <filesystem>

namespace zub {

std::string NotifySoundFile() {
    std::error_code error;
    // The path is resolved against the current folder on each call, so a folder change between
    // plays is noticed; any filesystem error yields the empty text.
    const std::filesystem::path file = std::filesystem::absolute(NotifySoundFileName, error);
    if (error || !std::filesystem::is_regular_file(file, error))
        return {};
    return file.string();
}

CanberraNotifySound::CanberraNotifySound() {
    // If creation fails the context stays null, and every Play then records CA_ERROR_STATE without
    // trying.
    if (ca_context_create(&context_) != CA_SUCCESS)
        context_ = nullptr;
}

CanberraNotifySound::~CanberraNotifySound() {
    if (context_)
        ca_context_destroy(context_);
}

void CanberraNotifySound::Play() {
    if (!context_) {
        lastResult_ = CA_ERROR_STATE;
        return;
    }
    // ca_context_play queues the sound and returns; it never waits for the end.
    const std::string file = NotifySoundFile();
    if (!file.empty()) {
        lastResult_ = ca_context_play(context_, 0, CA_PROP_MEDIA_FILENAME, file.c_str(),
                                      CA_PROP_MEDIA_ROLE, "event", nullptr);
    } else {
        lastResult_ = ca_context_play(context_, 0, CA_PROP_EVENT_ID, NotifySoundEventId,
                                      CA_PROP_MEDIA_ROLE, "event", nullptr);
    }
}

}  // namespace zub
