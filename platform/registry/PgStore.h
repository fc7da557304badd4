#pragma once

// The registry store of a network computer: the PostgreSQL database zub on that host.
//
// The schema mirrors the SQLite hive's (see SqliteStore.cpp), made when missing by whichever
// computer connects first: keys (id, parent_id, name, folded_name, folded_path UNIQUE) and
// key_values (id = order of first writing, key_id, name, folded_name, type, dword, data,
// UNIQUE (key_id, folded_name)). Names are bytea rather than text, so every byte of a name is
// kept whatever the database encoding, and bytea compares bytewise: the same case rules and
// listing order as the SQLite hive. Deleting a key deletes its values by the foreign key.
//
// Round trips: opening a key (created or not) reads it with all its values in one; listing the
// subkeys is one; reading a subtree is one; any number of commits is one transaction in one, of
// a few statements over arrays.

#include <memory>
#include <string>
#include <vector>

#include "platform/registry/PgConnection.h"
#include "platform/registry/Store.h"

namespace zub::registry {

class PgStore final : public Store {
  public:
    PgStore(std::string host, std::string connectionKey)
        : host_(std::move(host)), key_(std::move(connectionKey)) {}

    // Makes sure there is a live connection with the schema in place, connecting again after
    // one was lost. ConnectFailed when the host cannot be reached, and while a failure of it is
    // remembered (see pg::Connection::Open), whatever thread met it.
    Status Connect();

    Status OpenKey(const std::string& path, bool create, bool writable, KeySnapshot& out) override;
    Status KeyExists(const std::string& path, bool& exists) override;
    Status ListSubkeys(const KeySnapshot& key, std::vector<std::string>& names) override;
    void CommitAll(std::vector<QueuedCommit>& commits) override;
    Status ReadSubtree(const std::string& path, std::vector<SubtreeKey>& keys) override;
    Status DeleteKey(const std::string& path) override;

  private:
    Status Run(const std::vector<pg::Statement>& statements, std::vector<pg::Result>& results,
               std::string* sqlState = nullptr);

    std::string host_;
    std::string key_;  // pg::ConnectionKey(host_) as the store was made
    std::unique_ptr<pg::Connection> conn_;
};

}  // namespace zub::registry
