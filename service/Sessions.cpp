/*
 * Keeps one record per session id and mirrors the records onto the time-controlled users. Session
 * events from the main thread arrive through SessionChange, and SimulateLogon replays at start the
 * sessions that already exist; both ask TerminalServices for the user name before taking the lock
 * and then call Apply. Apply updates the record through Update, recomputes the user's LoggedOn and
 * Connected from all records with CopyFlags, logs the event and dumps the table when debug logging
 * is on. Records are never removed, and they are held by unique_ptr so that references from Add or
 * GetItem stay valid as the vector grows.
 */
#include "service/Sessions.h"

#include <cstdio>
#include <stdexcept>

#include "shared/MyLibrary.h"

namespace zub::service {

using sessions::WTS_CONSOLE_CONNECT;
using sessions::WTS_CONSOLE_DISCONNECT;
using sessions::WTS_SESSION_LOGOFF;
using sessions::WTS_SESSION_LOGON;

namespace {

// Any other event code is ignored before the name is asked for or the lock is taken.
bool ActedOn(int32_t Event) {
    return Event == WTS_CONSOLE_CONNECT || Event == WTS_CONSOLE_DISCONNECT ||
           Event == WTS_SESSION_LOGON || Event == WTS_SESSION_LOGOFF;
}

const char* Ending(int32_t Event) {
    switch (Event) {
        case WTS_CONSOLE_CONNECT:
            return " connected.";
        case WTS_CONSOLE_DISCONNECT:
            return " disconnected.";
        case WTS_SESSION_LOGON:
            return " logged on.";
        default:
            // Reached for WTS_SESSION_LOGOFF; the callers pass only the four codes ActedOn
            // accepts.
            return " logged off.";
    }
}

// "  %-20s %7d %10s %11s" of one record.
std::string Row(const TSession& Record) {
    // Names longer than 20 characters are kept whole, which shifts the remaining columns of that
    // row.
    std::string name = Record.Username;
    if (name.size() < 20) {
        name.append(20 - name.size(), ' ');
    }
    char rest[64];
    std::snprintf(rest, sizeof rest, " %7u %10s %11s", Record.SessionID,
                  BoolToYN(Record.LoggedOn, true).c_str(),
                  BoolToYN(Record.Connected, true).c_str());
    return "  " + name + rest;
}

}  // namespace

TSessions::TSessions(std::recursive_mutex& Lock, TZubUsers& Users, ServiceLog& Log,
                     sessions::TerminalServices& Wts)
    : FLock(Lock), FUsers(Users), FLog(Log), FWts(Wts) {}

TSession& TSessions::Add() {
    std::lock_guard guard(FLock);
    FItems.push_back(std::make_unique<TSession>());
    return *FItems.back();
}

int32_t TSessions::Count() const {
    std::lock_guard guard(FLock);
    return static_cast<int32_t>(FItems.size());
}

TSession& TSessions::GetItem(int32_t Index) {
    std::lock_guard guard(FLock);
    // An index outside 0 to Count()-1 throws std::out_of_range instead of returning a reference.
    if (Index < 0 || Index >= static_cast<int32_t>(FItems.size())) {
        throw std::out_of_range("TSessions::GetItem");
    }
    return *FItems[static_cast<size_t>(Index)];
}

TSession* TSessions::FindBySessionID(uint32_t ID) {
    std::lock_guard guard(FLock);
    for (const auto& item : FItems) {
        if (item->SessionID == ID) {
            return item.get();
        }
    }
    return nullptr;
}

TSession* TSessions::FindByUsername(const std::string& Name) {
    std::lock_guard guard(FLock);
    for (const auto& item : FItems) {
        if (item->Username == Name) {
            return item.get();
        }
    }
    return nullptr;
}

std::vector<uint32_t> TSessions::SessionsOf(const std::string& Name) {
    std::lock_guard guard(FLock);
    std::vector<uint32_t> ids;
    for (const auto& item : FItems) {
        if (item->LoggedOn && item->Username == Name) {
            ids.push_back(item->SessionID);
        }
    }
    return ids;
}

std::string TSessions::LogonName(uint32_t SessionID, int32_t Event) {
    // Only a logon needs the name; for other events the empty name goes to Update, which ignores
    // it.
    return Event == WTS_SESSION_LOGON ? FWts.GetSessionUsername(SessionID) : std::string();
}

// Unlike SessionChange, this neither filters the event nor touches the users, and it returns the
// updated record.
TSession& TSessions::UpdateSession(uint32_t SessionID, int32_t Event) {
    std::string name = LogonName(SessionID, Event);
    std::lock_guard guard(FLock);
    return Update(SessionID, Event, name);
}

TSession& TSessions::Update(uint32_t SessionID, int32_t Event, const std::string& Name) {
    TSession* record = FindBySessionID(SessionID);
    // An unknown id gets a new record even for an event that then changes nothing in it.
    if (!record) {
        record = &Add();
        record->SessionID = SessionID;
    }
    TSession& Record = *record;
    switch (Event) {
        case WTS_CONSOLE_CONNECT:
            Record.Connected = true;
            break;
        case WTS_CONSOLE_DISCONNECT:
            Record.Connected = false;
            break;
        case WTS_SESSION_LOGON:
            Record.LoggedOn = true;
            Record.Username = Name;
            // A logon also counts as connected, so a later disconnect is needed to mark it
            // otherwise.
            Record.Connected = true;
            break;
        case WTS_SESSION_LOGOFF:
            Record.LoggedOn = false;
            Record.Connected = false;
            break;
        default:
            break;
    }
    return Record;
}

void TSessions::SessionChange(uint32_t SessionID, int32_t Event) {
    if (!ActedOn(Event)) {
        return;
    }
    // The name is asked of logind before the lock is taken, so no other thread waits on the bus.
    std::string name = LogonName(SessionID, Event);
    std::lock_guard guard(FLock);
    Apply(SessionID, Event, name);
}

void TSessions::Apply(uint32_t SessionID, int32_t Event, const std::string& Name) {
    TSession& record = Update(SessionID, Event, Name);
    // Looked up by the name of the record's last logon, since other events carry no name.
    TZubUser* user = FUsers.FindUser(record.Username);
    // Sessions of users without a record here still update the table, but are neither mirrored nor
    // logged.
    if (!user) {
        return;
    }
    if (Event == WTS_SESSION_LOGOFF) {
        // A logged-off session must never be found by its user's name again.
        record.Username.clear();
    }
    // On a logoff this record already has LoggedOn false, so only the user's other sessions count.
    CopyFlags(*user);
    FLog.WriteLog(llInfo, "User " + user->Username + Ending(Event));
    // The notice holds for the user, not for one session: only the end of the user's last
    // session clears it, so that opening and closing another session cannot put off the
    // forced logoff.
    if (Event == WTS_SESSION_LOGOFF && !user->LoggedOn) {
        // With sessions 2 and 3 open, a logoff of 3 leaves LoggedOn true through session 2, so
        // AppLogoff stays set.
        user->AppLogoff = false;
    }
    LogSessions();
}

void TSessions::CopyFlags(TZubUser& User) {
    // Recomputed from scratch: with session 2 connected and 3 disconnected, the user ends with
    // Connected true.
    User.LoggedOn = false;
    User.Connected = false;
    for (const auto& item : FItems) {
        if (item->LoggedOn && item->Username == User.Username) {
            User.LoggedOn = true;
            User.Connected = User.Connected || item->Connected;
        }
    }
}

void TSessions::LogSessions() {
    std::lock_guard guard(FLock);
    // The check spares building the rows; WriteLog would drop DEBUG lines anyway.
    if (!FLog.DebugLogging()) {
        return;
    }
    FLog.WriteLog(llDebug, "  USER                 SESSION   LOGGEDON   CONNECTED");
    for (const auto& item : FItems) {
        FLog.WriteLog(llDebug, Row(*item));
    }
}

void TSessions::SimulateLogon() {
    // The list is fetched without the lock, and the lock is then held for one session at a time.
    for (const sessions::SessionInfo& session : FWts.EnumerateSessions()) {
        std::lock_guard guard(FLock);
        // Sessions without a name or of unknown users get no record at all.
        if (session.UserName.empty() || !FUsers.FindUser(session.UserName)) {
            continue;
        }
        FLog.WriteLog(llInfo, "User " + session.UserName +
                                  " already logged in before the service was started, "
                                  "simulating logon message.");
        // Both under one hold of the lock: a check in between would count a session that is
        // not in use.
        Apply(session.SessionID, WTS_SESSION_LOGON, session.UserName);
        // An inactive session is marked disconnected after the logon has set it connected.
        if (!session.Active) {
            Apply(session.SessionID, WTS_CONSOLE_DISCONNECT, std::string());
        }
    }
}

}  // namespace zub::service
