#pragma once

// One SQLite hive file seen through one connection of one thread.

#include <array>
#include <functional>
#include <string>

#include "platform/registry/HiveFile.h"
#include "platform/registry/Store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zub::registry {

// The statements that make a new hive's schema, run in one transaction (documented in
// SqliteStore.cpp).
const char* HiveSchemaSql();

// What a store does besides reading and writing its file.
struct StoreRole {
    // The published copy that the store brings up to date after each write (HiveCopy.h); empty
    // for none.
    std::string copyPath;
    // A published copy itself: read only, never written nor created.
    bool isCopy = false;
};

class SqliteStore final : public Store {
  public:
    // A store for the hive at path; nothing is opened until it is used. A missing file is an
    // empty hive, created (with modes) by the first call that creates a key.
    SqliteStore(std::string path, HiveModes modes, StoreRole role = {});
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // Makes sure a connection is open, for writing when writable (an open read-only connection
    // is then replaced). Ok and no connection when the file does not exist.
    Status Connect(bool writable);
    // Whether the file at the path is still the one connected to (true while not connected).
    bool StillCurrent() const;
    const std::string& Path() const { return path_; }

    // Writes the published copy (HiveCopy.h: PublishMachineHiveCopy); Ok for a store without one.
    Status PublishCopy(bool onlyWhenChanged);
    // Replaces a hive of this user that others may open by a copy of mode mode (SecureMachineHive).
    Status Secure(mode_t mode);

    Status OpenKey(const std::string& path, bool create, bool writable, KeySnapshot& out) override;
    Status KeyExists(const std::string& path, bool& exists) override;
    Status ListSubkeys(const KeySnapshot& key, std::vector<std::string>& names) override;
    void CommitAll(std::vector<QueuedCommit>& commits) override;
    Status ReadSubtree(const std::string& path, std::vector<SubtreeKey>& keys) override;
    Status DeleteKey(const std::string& path) override;

  private:
    enum Sql {
        kBegin,
        kCommit,
        kRollback,
        kSelectKey,
        kKeyExists,
        kKeyIdExists,
        kInsertKey,
        kListSubkeys,
        kUpdateValue,
        kPutValue,
        kDeleteValue,
        kDeleteTreeValues,
        kDeleteTreeKeys,
        kKeyId,
        kSubtree,
        kAllKeyNames,
        kAllValues,
        kBeginRead,
        kTouch,
        kSqlCount
    };
    class Query;

    Status Prepare(Sql which, sqlite3_stmt*& out);
    Status Exec(Sql which);
    Status ReadKey(const std::string& folded, KeySnapshot& out);
    Status InsertPath(const std::string& path);
    Status ApplyChanges(const QueuedCommit& commit);
    // A write transaction; after its commit, the published copy is brought up to date.
    Status Transaction(const std::function<Status()>& body);
    // Runs body in a read transaction, which holds the hive as it is; ends it after.
    Status ReadTransaction(const std::function<Status()>& body);
    Status Result(int rc) const;
    void Disconnect();

    std::string path_;
    HiveModes modes_;
    StoreRole role_;
    sqlite3* db_ = nullptr;
    bool writable_ = false;
    FileId file_;
    std::array<sqlite3_stmt*, kSqlCount> stmts_{};
};

// The calling thread's store of this computer's HKEY_LOCAL_MACHINE hive itself (LocalStore.cpp);
// AccessDenied in a process that reads the published copy instead.
Status MachineHiveStore(std::shared_ptr<SqliteStore>& out);

}  // namespace zub::registry
