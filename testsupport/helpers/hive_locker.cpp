// Holds every lock an ordinary account can get on the files of one folder, as a child who wants
// more time would: on each file it can open, an fcntl read lock over every byte to the end of
// time and, when the file is an SQLite database, a read transaction. Files that come later (each
// new copy of a hive) are taken as they come. Prints "held NAME" for every file it took (again
// for a new file of the same name) and "refused NAME" once for every name it could not open, and
// runs until its standard input ends.
//
//   zub_hive_locker FOLDER

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>

namespace {

// Locks the file at path; true when it could be opened.
bool Hold(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end of time, whatever the file grows to
    fcntl(fd, F_SETLK, &lock);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) ==
            SQLITE_OK)
        return true;  // the descriptors and the transaction are kept for good
    sqlite3_close(db);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zub_hive_locker FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::set<std::pair<dev_t, ino_t>> held;
    // A file is often held under its first name already: a copy is readable under its new name
    // just before it is renamed into place.
    std::set<std::pair<std::string, ino_t>> told;
    std::set<std::string> refused;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    for (;;) {
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                const std::string path = folder + "/" + name;
                struct stat st {};
                if (name == "." || name == ".." || lstat(path.c_str(), &st) != 0 ||
                    !S_ISREG(st.st_mode) || told.count({name, st.st_ino}))
                    continue;
                if (held.count({st.st_dev, st.st_ino}) || Hold(path)) {
                    held.insert({st.st_dev, st.st_ino});
                    told.insert({name, st.st_ino});
                    std::printf("held %s\n", name.c_str());
                } else if (refused.insert(name).second) {
                    std::printf("refused %s\n", name.c_str());
                }
            }
            closedir(dir);
        }
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 20) > 0) {
            char buf[64];
            if (read(STDIN_FILENO, buf, sizeof buf) <= 0)
                return 0;
        }
    }
}
