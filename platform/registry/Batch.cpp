// The thread's commit batch and read-ahead.

#include <algorithm>
#include <map>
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
    std::unordered_map<std::string, std::pair<int64_t, SharedValues>> keys;  // by folded path
    std::unordered_map<std::string, std::vector<std::string>> kids;          // by folded path
};

}  // namespace

struct ReadAhead::State {
    std::string folded;  // FoldName of the subtree's path
    std::map<const Store*, std::pair<std::shared_ptr<Store>, Subtree>> stores;
};

namespace {

thread_local ReadAhead::State* openAhead = nullptr;

bool Covers(const std::string& folded, const std::string& prefix) {
    return folded.size() >= prefix.size() && folded.compare(0, prefix.size(), prefix) == 0 &&
           (folded.size() == prefix.size() || folded[prefix.size()] == '\\');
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
        std::vector<SubtreeKey> keys;
        if (store->ReadSubtree(openAhead->folded, keys) != Status::Ok)
            return nullptr;
        std::unordered_map<int64_t, std::string> pathOf;
        pathOf.reserve(keys.size());
        tree.keys.reserve(keys.size());
        for (SubtreeKey& key : keys) {
            pathOf.emplace(key.id, key.foldedPath);
            auto parent = pathOf.find(key.parentId);
            // Keys come in the order of their paths, so a parent comes before its subkeys, and
            // subkeys of one parent in the order of their folded names.
            if (parent != pathOf.end())
                tree.kids[parent->second].push_back(key.name);
            auto& [id, values] = tree.keys[key.foldedPath];
            id = key.id;
            if (!key.values.empty())
                values = std::make_shared<const std::vector<Value>>(std::move(key.values));
        }
        tree.read = true;
    }
    return tree.read ? &tree : nullptr;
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
    const std::string folded = FoldName(path);
    Subtree* tree = AheadTree(store, folded);
    if (!tree)
        return false;
    auto it = tree->keys.find(folded);
    found = it != tree->keys.end();
    if (found) {
        id = it->second.first;
        values = it->second.second;
    }
    return true;
}

bool AheadSubkeys(const std::shared_ptr<Store>& store, const std::string& path,
                  std::vector<std::string>& names) {
    const std::string folded = FoldName(path);
    Subtree* tree = AheadTree(store, folded);
    if (!tree)
        return false;
    auto it = tree->kids.find(folded);
    if (it == tree->kids.end())
        names.clear();
    else
        names = it->second;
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
        it->second.second = Subtree{};  // read stays false: ask the store from now on
}

}  // namespace detail

}  // namespace zub::registry
