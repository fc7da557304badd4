#include "service/TimeCheck.h"

#include <algorithm>
#include <cstdio>

#include "pipes/ZubMessage.h"
#include "platform/registry/HiveCopy.h"
#include "platform/registry/Registry.h"
#include "shared/MyLibrary.h"

namespace zub::service {

namespace {

const char* TrueFalse(bool value) {
    return value ? "True" : "False";
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// One DEBUG row of the check: Format("  %-20s %3s %5s %5s %9d %9d %12d %12d %12d ", ...).
std::string Row(const TZubUser& User, int32_t Begin, int32_t End, int32_t Limit, int32_t Bonus,
                int32_t Usage) {
    const char* format = "  %-20s %3s %5s %5s %9d %9d %12d %12d %12d ";
    std::string log = BoolToYN(User.LoggedOn, true), con = BoolToYN(User.Connected, true),
                zub = BoolToYN(User.ZubControl, true);
    int size = std::snprintf(nullptr, 0, format, User.Username.c_str(), log.c_str(), con.c_str(),
                             zub.c_str(), Begin, End, Limit, Bonus, Usage);
    std::string row(static_cast<size_t>(size > 0 ? size : 0) + 1, '\0');
    std::snprintf(row.data(), row.size(), format, User.Username.c_str(), log.c_str(), con.c_str(),
                  zub.c_str(), Begin, End, Limit, Bonus, Usage);
    row.pop_back();
    return row;
}

}  // namespace

bool UserKeyMissing(const TZubPrefs& Prefs, const std::string& Username) {
    registry::Registry reg;
    if (Prefs.UseRemoteRegistry && !reg.RegistryConnect(Prefs.RemoteRegistry))
        return false;
    if (reg.KeyExists(std::string(UsersKeyPath) + Username))
        return false;
    return reg.LastStatus() == registry::Status::NotFound;
}

TTimeCheck::TTimeCheck(std::recursive_mutex& Lock, TZubUsers& Users, const TZubPrefs& Prefs,
                       ServiceLog& Log, TNoticeSender& Notices, TSessionLogoff& Sessions)
    : FLock(Lock),
      FUsers(Users),
      FPrefs(Prefs),
      FLog(Log),
      FNotices(Notices),
      FSessions(Sessions) {}

void TTimeCheck::LoadAtStart() {
    std::lock_guard held(FLock);
    FUsers.ReloadFromRegistry(false, "");
    if (!FPrefs.UseRemoteRegistry)
        return;
    const bool loaded = FUsers.ReloadFromRegistry(true, FPrefs.RemoteRegistry);
    if (!loaded)
        FLog.WriteLog(llError, "Could not read user administration from the remote registry.");
    // The settings come over only from a load that found every user there. What the other
    // computers counted today comes from every user's load that reached the network computer:
    // an account that it does not know yet must not cost the others their count.
    if (!FUsers.MirrorToLocalRegistry(loaded))
        LogSaveError(false);
}

void TTimeCheck::CheckTimeLimits() {
    std::lock_guard running(FRunning);
    LocalTime now = CurrentClock().Local();
    // The users' keys are read once for the reload and the saves; the saves are stored in one
    // transaction per store, made durable once, at the end.
    registry::ReadAhead ahead(UsersKeyPath);
    registry::CommitBatch batch;
    int32_t count = 0;
    bool reloadOk = false;
    {
        std::lock_guard held(FLock);
        FLog.WriteLog(llDebug, std::string("Reading ZUB user data. UseRemoteRegistry: ") +
                                   TrueFalse(FPrefs.UseRemoteRegistry) +
                                   ". RemoteRegistry: " + FPrefs.RemoteRegistry);
        FLog.WriteLog(llDebug, "Checking time limits...");
        FLog.WriteLog(llDebug,
                      "  USER                 LOG   CON   ZUB   ALW_BEG   ALW_END   TIME_LIMIT   "
                      "BONUS_TIME   TIME_USAGE");
        reloadOk = FUsers.ReloadFromRegistry(FPrefs.UseRemoteRegistry, FPrefs.RemoteRegistry);
        if (!reloadOk) {
            FLog.WriteLog(llError, FPrefs.UseRemoteRegistry
                                       ? "Could not read user administration from the remote "
                                         "registry."
                                       : "Could not read user administration from the local "
                                         "registry.");
        }
        count = FUsers.Count();
    }
    FSaveErrorsLogged.assign(static_cast<size_t>(std::max(count, 0)) * 2, false);
    for (int32_t index = 0; index < count; ++index)
        CheckUser(index, now, reloadOk);
    std::lock_guard held(FLock);
    for (int64_t owner : batch.Finish()) {
        if (FSaveErrorsLogged[static_cast<size_t>(owner)])
            continue;
        LogSaveError(owner % 2 == kCopyHere ? false : FPrefs.UseRemoteRegistry);
    }
    // A check that stored something has brought the copy up to date with its commit; one that
    // stored nothing still passes on an edit that another program made to the hive.
    registry::PublishMachineHiveCopy(true);
    FLog.WriteLog(llDebug, "Finished checking time limits.");
}

void TTimeCheck::LogSaveError(bool Remote) {
    FLog.WriteLog(llError, Remote ? "Could not save user administration to the remote registry."
                                  : "Could not save user administration to the local registry.");
}

void TTimeCheck::CheckUser(int32_t Index, const LocalTime& Now, bool ReloadOk) {
    std::unique_lock held(FLock);
    if (Index >= FUsers.Count())
        return;
    TZubUser* user = &FUsers.GetItem(Index);
    const int32_t day = Now.weekday;
    const int32_t active = (user->LoggedOn && user->Connected) ? 1 : 0;
    int32_t& local = user->TodaysLocalTimeUsage(Now);
    local = AddUsage(local, active);
    const int32_t usage = AddUsage(user->TotalTimeUsage(day), active);
    const int32_t bonus = user->BonusDayOfYear == Now.dayOfYear ? user->BonusTime : 0;
    const int32_t begin = user->AllowBegin(day);
    const int32_t end = user->AllowEnd(day);
    const int32_t limit = user->TimeLimit(day);
    // Any stored DWORDs: in 64 bits neither the allowance nor what is left can overflow.
    const int64_t allowed = int64_t{limit} + bonus;
    const int64_t remaining = allowed - usage;

    // The settings are written back to the store of record only to create a key that the reload
    // did not find; any other key keeps what the manager stored, also a change made since the
    // reload.
    const bool saveSettings = !ReloadOk && UserKeyMissing(FPrefs, user->Username);
    // In remote mode this computer's copy, which the tray agent reads, takes the settings just
    // read from the network computer, as the save's local pass would write them.
    if (FPrefs.UseRemoteRegistry && ReloadOk) {
        registry::BatchOwner owner(int64_t{Index} * 2 + kCopyHere);
        if (!user->SaveToRegistry(false, "", true, false, false)) {
            FSaveErrorsLogged[static_cast<size_t>(Index) * 2 + kCopyHere] = true;
            LogSaveError(false);
        }
    }
    {
        registry::BatchOwner owner(int64_t{Index} * 2 + kSave);
        if (!user->SaveToRegistry(FPrefs.UseRemoteRegistry, FPrefs.RemoteRegistry, saveSettings,
                                  true, local > 0)) {
            FSaveErrorsLogged[static_cast<size_t>(Index) * 2 + kSave] = true;
            LogSaveError(FPrefs.UseRemoteRegistry);
        }
    }
    FNotices.SendToAllClients(
        ZubMessageText(MsgCodeTimeUsage, user->Username, std::to_string(usage)));

    if (user->LoggedOn && user->Connected && user->ZubControl) {
        if (Now.hour < begin || Now.hour > int64_t{end} - 1) {
            NotAllowedNow(*user, held);
        } else if (usage >= allowed) {
            TimeLimitReached(*user, held);
        } else if (remaining == 5) {
            FiveMinutesLeft(*user);
        } else if (remaining == 10) {
            TenMinutesLeft(*user);
        }
        // A forced logoff let go of the lock: the collection may have changed meanwhile.
        if (Index >= FUsers.Count())
            return;
        user = &FUsers.GetItem(Index);
    }

    if (FPrefs.UseDebugLogging)
        FLog.WriteLog(llDebug, Row(*user, begin, end, limit, bonus, usage));
}

void TTimeCheck::NotAllowedNow(TZubUser& User, std::unique_lock<std::recursive_mutex>& Held) {
    const std::string& u = User.Username;
    SendLogoffNotice(User,
                     "User " + u +
                         " is not allowed to access the computer at this time, sending logoff "
                         "message.",
                     FPrefs.MsgNotAllowedText, MsgCodeNotAllowed,
                     "User " + u + " did not logoff, forcing a logoff from ZUB service.", Held);
}

void TTimeCheck::TimeLimitReached(TZubUser& User, std::unique_lock<std::recursive_mutex>& Held) {
    const std::string& u = User.Username;
    SendLogoffNotice(User,
                     "User " + u + " has reached its time limit for today, sending logoff message.",
                     FPrefs.MsgReachedLimitText, MsgCodeLimitReached,
                     "User " + u + " did not logoff, forcing logoff from ZUB service.", Held);
}

void TTimeCheck::SendLogoffNotice(TZubUser& User, const std::string& NoticeLine,
                                  const std::string& MessageText, int32_t Code,
                                  const std::string& ForcingLine,
                                  std::unique_lock<std::recursive_mutex>& Held) {
    if (!User.AppLogoff) {
        FLog.WriteLog(llInfo, NoticeLine);
        FLog.WriteLog(llDebug, "Message: " + Quoted(MessageText) + ".");
        User.AppLogoff = true;
        FNotices.SendToAllClients(ZubMessageText(Code, User.Username));
    } else if (FPrefs.DoNotForceLogoff) {
        FLog.WriteLog(llDebug, "Option " + Quoted("Do not force logoff") +
                                   " is enabled, not forcing a logoff for user " + User.Username +
                                   " from ZUB service.");
    } else {
        FLog.WriteLog(llWarning, ForcingLine);
        ForceLogoff(User.Username, Held);
    }
}

void TTimeCheck::ForceLogoff(const std::string& Username,
                             std::unique_lock<std::recursive_mutex>& Held) {
    // Every session of the user ends: one left running would go on without being counted.
    const std::vector<uint32_t> sessions = FSessions.FindSessionsOf(Username);
    if (sessions.empty())
        return;
    // The logoff waits for the session to end, which needs the main thread's session handler
    // and its lock: never wait under it.
    Held.unlock();
    for (uint32_t session : sessions)
        FSessions.LogoffSession(session);
    Held.lock();
}

void TTimeCheck::FiveMinutesLeft(TZubUser& User) {
    SendWarning(User, 5, MsgCodeFiveMinutesLeft);
}

void TTimeCheck::TenMinutesLeft(TZubUser& User) {
    SendWarning(User, 10, MsgCodeTenMinutesLeft);
}

void TTimeCheck::SendWarning(TZubUser& User, int32_t Minutes, int32_t Code) {
    FLog.WriteLog(llInfo, "User " + User.Username + " has " + std::to_string(Minutes) +
                              " minutes left for today, sending notification message.");
    FLog.WriteLog(llDebug, "Message: " + Quoted(FPrefs.MsgWarningText) + ".");
    FNotices.SendToAllClients(ZubMessageText(Code, User.Username));
}

}  // namespace zub::service
