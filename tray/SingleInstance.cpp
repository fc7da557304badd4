/*
 * Builds the per-session lock path from the environment and the executable name, and holds an
 * exclusive flock on that file from construction until destruction.
 */
#include "tray/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace zub {

namespace {

std::string SafeNamePart(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        // Each byte outside the set is replaced on its own, so "a/b" becomes "a_b" and a
        // multi-byte UTF-8 character becomes several underscores.
        out += plain ? c : '_';
    }
    return out;
}

}  // namespace

std::string InstanceLockPath(const std::string& ExecutableName,
                             const std::optional<std::string>& SessionId) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or empty variable yields the empty path, for which the constructor takes no lock.
    if (!runtime || !*runtime)
        return {};
    std::string name = SafeNamePart(ExecutableName);
    if (SessionId)
        name += "-" + SafeNamePart(*SessionId);
    return std::string(runtime) + "/" + name + ".lock";
}

std::string OwnExecutableName() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // If /proc/self/exe cannot be read, a fixed name is used instead, so the lock path is never
    // built from an empty name.
    return error ? std::string("ZUBapp") : exe.filename().string();
}

TSingleInstance::TSingleInstance(const std::string& Path) {
    if (Path.empty())
        return;
    const int fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    int r;
    // The lock is retried when a signal interrupts it.
    do {
        r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // Only EWOULDBLOCK means another holder; any other error leaves no lock and reports no
        // other instance.
        alreadyRunning_ = errno == EWOULDBLOCK;
        close(fd);
        return;
    }
    // The descriptor stays open, and the lock lasts until the destructor closes it.
    fd_ = fd;
}

TSingleInstance::~TSingleInstance() {
    if (fd_ >= 0)
        close(fd_);
}

}  // namespace zub
