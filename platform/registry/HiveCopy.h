#pragma once

// The published copy of this computer's HKEY_LOCAL_MACHINE hive.
//
// The hive is its owner's alone (root's, mode 0600): SQLite's locks are advisory fcntl locks that
// any descriptor open for reading can take, so an account that could open the hive could hold up
// and fail root's saves for as long as it liked. The accounts that may not open it (the tray agent
// of an ordinary user) read a copy beside it instead (env::MachineHiveCopyPath(), mode 0644),
// through the same Registry calls: a process that is neither root nor the hive's owner reads the
// copy, and cannot write either. A copy is written complete under a new name in the hive's folder
// and renamed into place; the hive's writers never open it afterwards, so a reader may lock it as
// it likes, and a reader finds each new copy at its next open.
//
// A writer of the hive brings the copy up to date after each of its write transactions, before
// the write returns (after a CommitBatch's commit, once for the batch), so a message sent after a
// save reaches a reader who then sees the save.

#include <functional>
#include <string>

#include "platform/registry/Registry.h"

namespace zub::registry {

// Receives the line to log when a copy cannot be written (a full disk, say). It is told once, and
// again only after a copy has succeeded meanwhile; the copy in place stays, the hive's writes go
// on. It may be called from any thread that writes the hive, also while that thread holds locks
// of its own (the service's lock, which is re-entrant). Empty: nothing is told.
using CopyFailureHandler = std::function<void(const std::string& line)>;
void SetCopyFailureHandler(CopyFailureHandler handler);

// Writes the copy from the hive as it is now. With onlyWhenChanged only when the hive changed
// since this process's last copy, or that copy is no longer in place: so an edit that another
// program made reaches the readers. Without a hive, a copy left in place is removed. AccessDenied
// in a process that reads the copy itself.
Status PublishMachineHiveCopy(bool onlyWhenChanged);

// Makes the hive its owner's alone: a hive of this process's user that others may open is
// replaced by a copy of mode 0600 with all its data, so that a descriptor that another account
// opened on the old file gives it no lock on the new one. Ok when there is no hive, when the file
// is another user's or no hive, or when it is private already; when the copy fails, the file is
// at least given mode 0600 and the failure returned.
Status SecureMachineHive();

// Removes the files that a writer of the hive or of its copy left half-written when it died
// (HiveFile.h: RemoveHalfWrittenFiles), in the hive's folder. For a process that writes neither
// meanwhile: the service at its start.
void ClearHalfWrittenFiles();

// While one lives, the calling thread's writes to the hive bring the copy up to date once, when
// the outermost one ends, instead of after each write transaction: for a run of many saves.
class DeferCopy {
  public:
    DeferCopy();
    ~DeferCopy();
    DeferCopy(const DeferCopy&) = delete;
    DeferCopy& operator=(const DeferCopy&) = delete;
};

}  // namespace zub::registry
