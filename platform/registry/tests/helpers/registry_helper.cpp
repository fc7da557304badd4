// Writes and reads a hive from a process of its own, for the registry's multi-process tests.
//
//   registry_helper write KEY TAG COUNT   COUNT commits, each adding the value TAG_<n> = n
//   registry_helper group KEY COUNT       COUNT commits of A = n, Blob = Pattern(n), B = n
//   registry_helper check KEY STOPFILE    reads the group until STOPFILE exists; exit 1 if torn
//   registry_helper crash KEY             commits forever, printing n after commit n succeeded
//   registry_helper batchcrash KEY        commit batches forever, each creating KEY\Bn\K0..K9
//                                         with V = n, printing n after batch n was stored
//   registry_helper read KEY NAME         opens KEY read-only and prints the DWORD NAME
//   registry_helper delete KEY            deletes KEY with everything below it
//   registry_helper lockable FILE         takes the write lock of the SQLite file FILE at once,
//                                         past the registry: exit 0 when it could, 1 when
//                                         another process holds a lock on it
// Exit status 0 on success; 2 + the Status of a failed call otherwise.

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry/Registry.h"

using namespace zub::registry;

namespace {

std::string Pattern(int n) {
    return std::string(4096 * (1 + n % 4), static_cast<char>('a' + n % 26));
}

// prefix + n; appended, because g++ 12 at -O3 warns wrongly about "x" + std::to_string(n).
std::string Numbered(std::string prefix, int n) {
    return prefix.append(std::to_string(n));
}

int Failed(const Registry& reg, const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, StatusText(reg.LastStatus()));
    return 2 + static_cast<int>(reg.LastStatus());
}

int Write(const std::string& key, const std::string& tag, int count) {
    for (int n = 0; n < count; ++n) {
        Registry reg;
        if (!reg.OpenKey(key, true))
            return Failed(reg, "open");
        reg.WriteInteger(Numbered(tag + "_", n), n);
        if (!reg.CloseKey())
            return Failed(reg, "commit");
    }
    return 0;
}

int Group(const std::string& key, int count) {
    for (int n = 0; n < count; ++n) {
        Registry reg;
        if (!reg.OpenKey(key, true))
            return Failed(reg, "open");
        reg.WriteInteger("A", n);
        reg.WriteBinary("Blob", Pattern(n));
        reg.WriteInteger("B", n);
        if (!reg.CloseKey())
            return Failed(reg, "commit");
    }
    return 0;
}

int Check(const std::string& key, const std::string& stopFile) {
    Registry reg(Access::ReadOnly);
    int reads = 0;
    bool last = false;
    while (!last) {
        last = access(stopFile.c_str(), F_OK) == 0;
        if (!reg.OpenKey(key, false)) {
            if (reg.LastStatus() == Status::NotFound)
                continue;
            return Failed(reg, "open");
        }
        int32_t a = -1, b = -1;
        std::string blob;
        if (reg.ReadInteger("A", a)) {
            if (!reg.ReadInteger("B", b) || !reg.ReadBinary("Blob", blob) || a != b ||
                blob != Pattern(a)) {
                std::fprintf(stderr, "torn: A=%d B=%d blob of %zu\n", a, b, blob.size());
                return 1;
            }
            ++reads;
        }
        reg.CloseKey();
    }
    std::printf("%d\n", reads);
    return 0;
}

int Crash(const std::string& key) {
    for (int n = 0;; ++n) {
        Registry reg;
        if (!reg.OpenKey(Numbered(key + "\\K", n % 7), true))
            return Failed(reg, "open");
        reg.WriteInteger(Numbered("V", n), n);
        reg.WriteBinary("Pad", std::string(20000 + n % 5000, 'p'));
        if (!reg.CloseKey())
            return Failed(reg, "commit");
        std::printf("%d\n", n);
        std::fflush(stdout);
    }
}

int BatchCrash(const std::string& key) {
    for (int n = 0;; ++n) {
        CommitBatch batch;
        Registry reg;
        for (int k = 0; k < 10; ++k) {
            if (!reg.OpenKey(Numbered(Numbered("\\" + key + "\\B", n) + "\\K", k), true))
                return Failed(reg, "open");
            reg.WriteInteger("V", n);
            reg.WriteBinary("Pad", std::string(20000 + n % 5000, 'p'));
        }
        reg.CloseKey();
        if (!batch.Finish().empty()) {
            std::fprintf(stderr, "batch %d failed\n", n);
            return 1;
        }
        std::printf("%d\n", n);
        std::fflush(stdout);
    }
}

int Read(const std::string& key, const std::string& name) {
    Registry reg(Access::ReadOnly);
    if (!reg.OpenKey(key, false))
        return Failed(reg, "open");
    int32_t v = 0;
    if (!reg.ReadInteger(name, v))
        return Failed(reg, "read");
    std::printf("%d\n", v);
    return 0;
}

int Lockable(const std::string& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return 2;
    const int rc = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : rc == SQLITE_BUSY ? 1 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "write" && argc == 5)
        return Write(argv[2], argv[3], std::atoi(argv[4]));
    if (cmd == "group" && argc == 4)
        return Group(argv[2], std::atoi(argv[3]));
    if (cmd == "check" && argc == 4)
        return Check(argv[2], argv[3]);
    if (cmd == "crash" && argc == 3)
        return Crash(argv[2]);
    if (cmd == "batchcrash" && argc == 3)
        return BatchCrash(argv[2]);
    if (cmd == "read" && argc == 4)
        return Read(argv[2], argv[3]);
    if (cmd == "delete" && argc == 3) {
        Registry reg;
        return reg.DeleteKey(argv[2]) ? 0 : Failed(reg, "delete");
    }
    if (cmd == "lockable" && argc == 3)
        return Lockable(argv[2]);
    std::fprintf(stderr,
                 "usage: registry_helper "
                 "write|group|check|crash|batchcrash|read|delete|lockable ...\n");
    return 64;
}
