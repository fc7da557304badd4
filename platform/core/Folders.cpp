#include "platform/core/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zub::files {

namespace {

// Sets the mode of the folder just made at dir through a descriptor of it: a link put in its
// place makes the open fail instead of changing the mode of what it points to.
bool SetFolderMode(const std::string& dir, mode_t mode) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, mode) == 0;
    close(fd);
    return ok;
}

}  // namespace

bool MakeFolders(const std::string& path, mode_t mode) {
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (dir.empty())
        return true;
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(dir.substr(0, slash), mode))
        return false;
    if (mkdir(dir.c_str(), mode) != 0)
        return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return SetFolderMode(dir, mode);
}

int OpenForAppend(const std::string& path, mode_t mode) {
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
    // A link to nowhere makes both opens fail for ever; a file made by another process meanwhile
    // only once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open(path.c_str(), flags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd >= 0) {
            if (fchmod(fd, mode) != 0) {
                const int error = errno;
                close(fd);
                errno = error;
                return -1;
            }
            return fd;
        }
        // Made by someone else between the two opens: open that one.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

}  // namespace zub::files
