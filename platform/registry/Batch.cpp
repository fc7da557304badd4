// The thread's commit batch and read-ahead.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>

#include "platform/registry/Registry.h"
#include "platform/registry/Store.h"

namespace zub::registry {

struct CommitBatch::State {
    struct Entry {
        std::shared_ptr<Store> store;
        QueuedCommit commit;
        int64_t owner;
    };
    std::vector<Entry> entries;
};

namespace {

thread_local CommitBatch::State* openBatch = nullptr;
thread_local uint64_t scopeGeneration = 0;
thread_local uint64_t lastGeneration = 0;

// Gives the thread's scope a new number when the first of a read-ahead and a batch opens.
void ScopeOpened(bool otherOpen) {
    if (!otherOpen)
        scopeGeneration = ++lastGeneration;
}

void ScopeClosed(bool otherOpen) {
    if (!otherOpen)
        scopeGeneration = 0;
}
thread_local int64_t batchOwner = kUncountedCommits;

// One store's subtree as one read gave it.
struct Subtree {
    bool read = false;  // false after a failed read: the store is asked key by key
    // The keys in the order of their folded paths, so a parent before its subkeys and the subkeys
    // of one parent in the order of their folded names. Shared with the handles that opened a
    // key of it: their values point into it.
    std::shared_ptr<std::vector<SubtreeKey>> storage;
    std::shared_ptr<const std::vector<SubtreeKey>> keys;    // storage, read only
    std::unordered_map<std::string_view, uint32_t> byPath;  // views of the keys' folded paths
    std::vector<uint32_t> firstKid, nextKid;                // by index in keys; kNoKey for none
};

constexpr uint32_t kNoKey = UINT32_MAX;

}  // namespace

struct ReadAhead::State {
    std::string folded;  // FoldName of the subtree's path
    std::map<const Store*, std::pair<std::shared_ptr<Store>, Subtree>> stores;
};

namespace {

thread_local ReadAhead::State* openAhead = nullptr;

// FoldName(path), in a buffer of the thread that the next call reuses (no store's read calls it).
const std::string& Folded(const std::string& path) {
    thread_local std::string folded;
    folded.resize(path.size());
    std::transform(path.begin(), path.end(), folded.begin(), detail::FoldChar);
    return folded;
}

bool Covers(const std::string& folded, const std::string& prefix) {
    return folded.size() >= prefix.size() && folded.compare(0, prefix.size(), prefix) == 0 &&
           (folded.size() == prefix.size() || folded[prefix.size()] == '\\');
}

// The storage of subtrees that the thread dropped and that no handle holds any more, for its next
// reads to fill again: a minute check reads and drops megabytes each time, which the allocator
// would otherwise hand back to the system and fault in again at the next check. As many as a
// check's stores (this computer's hive and a network computer's).
constexpr size_t kSpareTrees = 2;
thread_local std::vector<std::shared_ptr<std::vector<SubtreeKey>>> spareTrees;

std::shared_ptr<std::vector<SubtreeKey>> TakeSpareTree() {
    if (spareTrees.empty())
        return std::make_shared<std::vector<SubtreeKey>>();
    std::shared_ptr<std::vector<SubtreeKey>> spare = std::move(spareTrees.back());
    spareTrees.pop_back();
    return spare;
}

// Forgets what tree holds, keeping its storage for a later read when nobody else holds it.
void DropTree(Subtree& tree) {
    std::shared_ptr<std::vector<SubtreeKey>> storage = std::move(tree.storage);
    tree = Subtree{};
    if (storage && storage.use_count() == 1 && spareTrees.size() < kSpareTrees)
        spareTrees.push_back(std::move(storage));
}

// Makes tree hold the keys in storage, as one read of the subtree gave them, with its index and
// subkey links.
void Build(std::shared_ptr<std::vector<SubtreeKey>> storage, Subtree& tree) {
    std::vector<SubtreeKey>& keys = *storage;
    auto byPath = [](const SubtreeKey& a, const SubtreeKey& b) {
        return a.foldedPath < b.foldedPath;
    };
    if (!std::is_sorted(keys.begin(), keys.end(), byPath))
        std::sort(keys.begin(), keys.end(), byPath);
    const auto count = static_cast<uint32_t>(keys.size());
    tree.byPath.reserve(count);
    tree.firstKid.assign(count, kNoKey);
    tree.nextKid.assign(count, kNoKey);
    std::unordered_map<int64_t, uint32_t> byId;
    byId.reserve(count);
    std::vector<uint32_t> lastKid(count, kNoKey);
    for (uint32_t i = 0; i < count; ++i) {
        const SubtreeKey& key = keys[i];
        byId.emplace(key.id, i);
        // A parent comes before its subkeys.
        auto parent = byId.find(key.parentId);
        if (parent != byId.end() && parent->second != i) {
            const uint32_t p = parent->second;
            (lastKid[p] == kNoKey ? tree.firstKid[p] : tree.nextKid[lastKid[p]]) = i;
            lastKid[p] = i;
        }
    }
    for (uint32_t i = 0; i < count; ++i)
        tree.byPath.emplace(keys[i].foldedPath, i);
    tree.keys = storage;
    tree.storage = std::move(storage);
}

// The subtree of store that the thread's read-ahead holds for folded, read now when it has not
// been; null when the read-ahead does not cover it.
Subtree* AheadTree(const std::shared_ptr<Store>& store, const std::string& folded) {
    if (!openAhead || !Covers(folded, openAhead->folded))
        return nullptr;
    auto [it, added] = openAhead->stores.try_emplace(store.get());
    Subtree& tree = it->second.second;
    if (added) {
        it->second.first = store;
        std::shared_ptr<std::vector<SubtreeKey>> storage = TakeSpareTree();
        if (store->ReadSubtree(openAhead->folded, *storage) != Status::Ok)
            return nullptr;
        Build(std::move(storage), tree);
        tree.read = true;
    }
    return tree.read ? &tree : nullptr;
}

// The index of the key at folded in tree, or kNoKey.
uint32_t Lookup(const Subtree& tree, const std::string& folded) {
    auto it = tree.byPath.find(folded);
    return it == tree.byPath.end() ? kNoKey : it->second;
}

}  // namespace

CommitBatch::CommitBatch() {
    if (!openBatch) {
        ScopeOpened(openAhead != nullptr);
        state_ = std::make_unique<State>();
        openBatch = state_.get();
    }
}

CommitBatch::~CommitBatch() {
    Finish();
}

std::vector<int64_t> CommitBatch::Finish() {
    std::vector<int64_t> failed;
    if (!state_)
        return failed;
    openBatch = nullptr;
    ScopeClosed(openAhead != nullptr);
    std::unique_ptr<State> state = std::move(state_);
    // One transaction per store, each store's commits in the order they were made.
    std::vector<const Store*> order;
    for (const State::Entry& e : state->entries)
        if (std::find(order.begin(), order.end(), e.store.get()) == order.end())
            order.push_back(e.store.get());
    for (const Store* store : order) {
        std::vector<size_t> picked;
        std::vector<QueuedCommit> commits;
        for (size_t i = 0; i < state->entries.size(); ++i) {
            if (state->entries[i].store.get() == store) {
                picked.push_back(i);
                commits.push_back(std::move(state->entries[i].commit));
            }
        }
        detail::AheadDrop(store);
        state->entries[picked.front()].store->CommitAll(commits);
        for (size_t n = 0; n < picked.size(); ++n)
            state->entries[picked[n]].commit.result = commits[n].result;
    }
    for (const State::Entry& e : state->entries) {
        if (e.commit.result != Status::Ok && e.owner != kUncountedCommits &&
            std::find(failed.begin(), failed.end(), e.owner) == failed.end())
            failed.push_back(e.owner);
    }
    return failed;
}

BatchOwner::BatchOwner(int64_t owner) : previous_(batchOwner) {
    batchOwner = owner;
}

BatchOwner::~BatchOwner() {
    batchOwner = previous_;
}

ReadAhead::ReadAhead(const std::string& path) {
    if (openAhead)
        return;
    std::string trimmed = path;
    while (!trimmed.empty() && trimmed.front() == '\\')
        trimmed.erase(0, 1);
    while (!trimmed.empty() && trimmed.back() == '\\')
        trimmed.pop_back();
    if (trimmed.empty())
        return;
    ScopeOpened(openBatch != nullptr);
    state_ = std::make_unique<State>();
    state_->folded = FoldName(trimmed);
    openAhead = state_.get();
}

ReadAhead::~ReadAhead() {
    if (state_) {
        for (auto& [store, held] : state_->stores)
            DropTree(held.second);
        openAhead = nullptr;
        ScopeClosed(openBatch != nullptr);
    }
}

namespace detail {

bool Gathering() {
    return openBatch != nullptr;
}

bool Gather(const std::shared_ptr<Store>& store, const KeySnapshot& key,
            std::vector<Change> changes) {
    if (!openBatch)
        return false;
    QueuedCommit commit;
    commit.key.id = key.id;
    commit.key.path = key.path;
    commit.changes = std::move(changes);
    openBatch->entries.push_back({store, std::move(commit), batchOwner});
    return true;
}

bool AheadKey(const std::shared_ptr<Store>& store, const std::string& path, bool& found,
              int64_t& id, SharedValues& values) {
    const std::string& folded = Folded(path);
    Subtree* tree = AheadTree(store, folded);
    if (!tree)
        return false;
    const uint32_t i = Lookup(*tree, folded);
    found = i != kNoKey;
    if (found) {
        const SubtreeKey& key = (*tree->keys)[i];
        id = key.id;
        // The values stay where they were read, as long as the handle or the read-ahead needs them.
        values = SharedValues(tree->keys, &key.values);
    }
    return true;
}

bool AheadSubkeys(const std::shared_ptr<Store>& store, const std::string& path,
                  std::vector<std::string>& names) {
    const std::string& folded = Folded(path);
    Subtree* tree = AheadTree(store, folded);
    if (!tree)
        return false;
    names.clear();
    const uint32_t i = Lookup(*tree, folded);
    if (i != kNoKey) {
        for (uint32_t kid = tree->firstKid[i]; kid != kNoKey; kid = tree->nextKid[kid])
            names.push_back((*tree->keys)[kid].name);
    }
    return true;
}

uint64_t ScopeGeneration() {
    return scopeGeneration;
}

void AheadDrop(const Store* store) {
    if (!openAhead)
        return;
    auto it = openAhead->stores.find(store);
    if (it != openAhead->stores.end())
        DropTree(it->second.second);  // read stays false: ask the store from now on
}

}  // namespace detail

}  // namespace zub::registry
