// The published copy of the machine hive: what this process last put in place, the report of
// failures, and the deferral of copies.

#include "platform/registry/HiveCopy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/core/Environment.h"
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

void ClearHalfWrittenFiles() {
    const std::string hive = env::MachineHivePath();
    if (hive.empty())
        return;
    RemoveHalfWrittenFiles(hive);
    RemoveHalfWrittenFiles(env::MachineHiveCopyPath());
}

namespace detail {

std::function<void()> AfterCopyPlaced;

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
    // Two threads that copy at once may note their copies in the other order than they put them
    // in place: the copy in place is never emptied, whichever it is.
    struct stat inPlace {};
    const bool placed = lstat(copyPath.c_str(), &inPlace) == 0;
    Published& state = State();
    std::lock_guard held(state.mutex);
    auto it = state.made.find(copyPath);
    if (it == state.made.end())
        return;
    std::deque<int> keep;
    std::deque<int>& kept = it->second.kept;
    for (size_t i = 0; i < kept.size(); ++i) {
        struct stat st {};
        const bool current = placed && fstat(kept[i], &st) == 0 &&
                             FileId{st.st_dev, st.st_ino} == FileId{inPlace.st_dev, inPlace.st_ino};
        if (current || i + 1 == kept.size()) {
            keep.push_back(kept[i]);
            continue;
        }
        // Through the descriptor made with the copy: a replaced copy is never opened again. A
        // copy that cannot be emptied keeps its room until its last reader lets it go.
        [[maybe_unused]] const int emptied = ftruncate(kept[i], 0);
        close(kept[i]);
    }
    kept = std::move(keep);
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
