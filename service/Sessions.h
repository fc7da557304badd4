#pragma once

// Session tracking: the table of the sessions the service has seen, and the handling of a
// session change, which copies the session's flags to the user's record and logs the change.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sessions/TerminalServices.h"
#include "service/ServiceLog.h"
#include "shared/ZubUsers.h"

namespace zub::service {

// One session as the service knows it. A new record has no name and both flags false.
class TSession {
  public:
    uint32_t SessionID = 0;
    std::string Username;  // empty when none, and after the logoff
    bool LoggedOn = false;
    bool Connected = false;
};

// The sessions in the order they were first seen, at most one record per id. Records are never
// removed: an id seen again meets its old record. The table and the user records it updates are
// guarded by the service's lock, which every method takes (it may already be held).
class TSessions {
  public:
    TSessions(std::recursive_mutex& Lock, TZubUsers& Users, ServiceLog& Log,
              sessions::TerminalServices& Wts);
    TSessions(const TSessions&) = delete;
    TSessions& operator=(const TSessions&) = delete;

    // A new record appended to the table.
    TSession& Add();
    int32_t Count() const;
    // The record at Index; std::out_of_range outside 0 .. Count() - 1.
    TSession& GetItem(int32_t Index);
    TSession* FindBySessionID(uint32_t ID);
    // The first record whose Username equals Name exactly (case-sensitive).
    TSession* FindByUsername(const std::string& Name);
    // The ids of every logged-on session whose Username equals Name exactly.
    std::vector<uint32_t> SessionsOf(const std::string& Name);
    // The record of the session, added when missing, with the event applied (a logon asks for
    // the session's user name).
    TSession& UpdateSession(uint32_t SessionID, int32_t Event);

    // Acts on one session change: 1 console connect, 2 console disconnect, 5 logon, 6 logoff;
    // any other event is ignored. Updates the table, and, when the session's name is that of a
    // user, the user's flags, with an INFO line and the table as DEBUG rows. A user is logged on
    // while any of its sessions is, and connected while any of those is connected.
    void SessionChange(uint32_t SessionID, int32_t Event);

    // The table as DEBUG rows, only while UseDebugLogging is set.
    void LogSessions();

    // At start: for every session of a user that is already at the computer, logs so and acts as
    // on its logon, and on its console disconnect when its seat shows another session.
    void SimulateLogon();

  private:
    // The session's user name for a logon, else empty; asked without the lock.
    std::string LogonName(uint32_t SessionID, int32_t Event);
    // UpdateSession with the name already known; the lock is held.
    TSession& Update(uint32_t SessionID, int32_t Event, const std::string& Name);
    // SessionChange with the name already known; the lock is held.
    void Apply(uint32_t SessionID, int32_t Event, const std::string& Name);
    // The user's flags from all of its sessions; the lock is held.
    void CopyFlags(TZubUser& User);

    std::recursive_mutex& FLock;
    TZubUsers& FUsers;
    ServiceLog& FLog;
    sessions::TerminalServices& FWts;
    std::vector<std::unique_ptr<TSession>> FItems;
};

}  // namespace zub::service
