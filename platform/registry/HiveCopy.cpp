// The published copy of the machine hive: what this process last put in place, the report of
// failures, and the deferral of copies.

#include "platform/registry/HiveCopy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/registry/SqliteStore.h"
#include "platform/registry/Store.h"

namespace zub::registry {

namespace {

struct Made {
    FileId hive;
    uint32_t counter = 0;
    FileId copy;
    // Descriptors of this process's latest copies, the newest last (EmptyReplacedCopies).
    std::deque<int> kept;
};

// Shared by all threads of the process; never destroyed, so that a thread still writing at exit
// finds it.
struct Published {
    std::mutex mutex;
    std::map<std::string, Made> made;  // by copy path
    std::set<std::string> failing;     // copies whose last write failed, told already
    CopyFailureHandler handler;
};

Published& State() {
    static Published* state = new Published;
    return *state;
}

thread_local int deferDepth = 0;
thread_local bool deferredCopy = false;

}  // namespace

void SetCopyFailureHandler(CopyFailureHandler handler) {
    Published& state = State();
    std::lock_guard held(state.mutex);
    state.handler = std::move(handler);
}

Status PublishMachineHiveCopy(bool onlyWhenChanged) {
    std::shared_ptr<SqliteStore> hive;
    Status st = MachineHiveStore(hive);
    return st == Status::Ok ? hive->PublishCopy(onlyWhenChanged) : st;
}

Status SecureMachineHive() {
    std::shared_ptr<SqliteStore> hive;
    Status st = MachineHiveStore(hive);
    return st == Status::Ok ? hive->Secure(kMachineHiveModes.file) : st;
}

DeferCopy::DeferCopy() {
    ++deferDepth;
}

DeferCopy::~DeferCopy() {
    if (--deferDepth > 0 || !deferredCopy)
        return;
    deferredCopy = false;
    PublishMachineHiveCopy(false);
}

namespace detail {

bool DeferringCopy() {
    if (deferDepth == 0)
        return false;
    deferredCopy = true;
    return true;
}

bool CopyCurrent(const std::string& copyPath, const FileId& hive, uint32_t counter) {
    FileId copy;
    {
        Published& state = State();
        std::lock_guard held(state.mutex);
        auto it = state.made.find(copyPath);
        if (it == state.made.end() || !(it->second.hive == hive) || it->second.counter != counter)
            return false;
        copy = it->second.copy;
    }
    struct stat st {};
    return lstat(copyPath.c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == copy;
}

void CopyWritten(const std::string& copyPath, const FileId& hive, uint32_t counter,
                 const FileId& made, int kept) {
    Published& state = State();
    std::lock_guard held(state.mutex);
    Made& last = state.made[copyPath];
    last.hive = hive;
    last.counter = counter;
    last.copy = made;
    if (kept >= 0)
        last.kept.push_back(kept);
    state.failing.erase(copyPath);
}

void EmptyReplacedCopies(const std::string& copyPath) {
    Published& state = State();
    std::lock_guard held(state.mutex);
    auto it = state.made.find(copyPath);
    if (it == state.made.end())
        return;
    std::deque<int>& kept = it->second.kept;
    while (kept.size() > 1) {
        // Through the descriptor made with the copy: a replaced copy is never opened again.
        if (ftruncate(kept.front(), 0) != 0) {
            // Nothing more to do: the file keeps its size until its last reader lets it go.
        }
        close(kept.front());
        kept.pop_front();
    }
}

void CopyFailed(const std::string& copyPath, const std::string& why) {
    CopyFailureHandler handler;
    {
        Published& state = State();
        std::lock_guard held(state.mutex);
        if (!state.failing.insert(copyPath).second)
            return;
        handler = state.handler;
    }
    if (handler)
        handler("Could not write the registry copy " + copyPath +
                " for the desktop programs: " + why + ".");
}

}  // namespace detail

}  // namespace zub::registry
