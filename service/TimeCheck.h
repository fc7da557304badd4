#pragma once

// The minute check: counts every active user's minute, stores this computer's usage, tells every
// pipe client each user's usage of today, and sends the warnings, the notices and the forced
// logoffs of the users under time control.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "service/ServiceLog.h"
#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"

namespace zub::service {

// Where the check's texts go: every connected pipe client.
class TNoticeSender {
  public:
    virtual ~TNoticeSender() = default;
    virtual void SendToAllClients(const std::string& Text) = 0;
};

// The sessions that a forced logoff ends.
class TSessionLogoff {
  public:
    virtual ~TSessionLogoff() = default;
    // The ids of every logged-on session whose user name is Username (case-sensitive); called
    // while the service lock is held.
    virtual std::vector<uint32_t> FindSessionsOf(const std::string& Username) = 0;
    // Ends the session and waits, within a bound, until it is gone; called without the lock.
    // True only when the session ended.
    virtual bool LogoffSession(uint32_t SessionID) = 0;
};

// Whether the user key of Username exists in the store that the preferences name: false only
// when the store says the key is not there (a network computer that cannot be reached counts as
// "exists", so that nothing is written over settings that cannot be seen).
bool UserKeyMissing(const TZubPrefs& Prefs, const std::string& Username);

// The check with everything it works on. All of these belong to the service and are guarded by
// its one lock, which the check takes around each step.
class TTimeCheck {
  public:
    TTimeCheck(std::recursive_mutex& Lock, TZubUsers& Users, const TZubPrefs& Prefs,
               ServiceLog& Log, TNoticeSender& Notices, TSessionLogoff& Sessions);

    // The service's start-up load of the users: from this computer's registry, then in remote
    // mode from the network computer, whose settings, when every user loaded, and its other
    // computers' counts of today are mirrored into this computer's registry, so that the checks
    // of an outage right after the start still sum them. Failures are logged.
    void LoadAtStart();

    // One minute check. Checks never overlap: a second caller waits for the running one.
    void CheckTimeLimits();

  private:
    void CheckUser(int32_t Index, const LocalTime& Now, bool ReloadOk);
    void NotAllowedNow(TZubUser& User, std::unique_lock<std::recursive_mutex>& Held);
    void TimeLimitReached(TZubUser& User, std::unique_lock<std::recursive_mutex>& Held);
    void FiveMinutesLeft(TZubUser& User);
    void TenMinutesLeft(TZubUser& User);
    // The shared shape of the two logoff actions.
    void SendLogoffNotice(TZubUser& User, const std::string& NoticeLine,
                          const std::string& MessageText, int32_t Code,
                          const std::string& ForcingLine,
                          std::unique_lock<std::recursive_mutex>& Held);
    void SendWarning(TZubUser& User, int32_t Minutes, int32_t Code);
    void ForceLogoff(const std::string& Username, std::unique_lock<std::recursive_mutex>& Held);
    void LogSaveError(bool Remote);

    // The saves of one user in a check, as owners of their commits (user index * 2 + which).
    static constexpr int64_t kCopyHere = 0;  // remote mode: the settings into this computer's copy
    static constexpr int64_t kSave = 1;      // the user's save

    std::recursive_mutex& FLock;
    TZubUsers& FUsers;
    const TZubPrefs& FPrefs;
    ServiceLog& FLog;
    TNoticeSender& FNotices;
    TSessionLogoff& FSessions;
    std::mutex FRunning;
    // Which saves of the running check have logged their error already, by owner.
    std::vector<bool> FSaveErrorsLogged;
};

}  // namespace zub::service
