#pragma once

// The user record (schedule, bonus, usage and today's values of one account), its registry
// storage, and the user collection.
//
// Registry layout under HKEY_LOCAL_MACHINE (this computer's, or the network computer's in remote
// mode, where every load and save also works on this computer's registry first):
//   UsersKeyPath + Username: ZubControl, AllowBegin/AllowEnd/TimeLimit Mon..Sun, BonusTime,
//     BonusDayOfYear (all REG_DWORD);
//   UsersKeyPath + Username + "\Computers\" + computer: TimeUsageMon..Sun with their day-of-year
//     stamps DayOfYearMon..Sun. A weekday's count is the usage of a day only when its stamp is
//     that day's day of the year.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Clock.h"

// The manager's progress bar widget; only the manager knows its definition.
class TKyProgressBar;

namespace zub {

enum TScheduleProfile : int32_t { spStrict = 0, spDefault = 1, spLenient = 2 };

// Minutes of use added to a usage total: a count below 0 (a stored DWORD above INT32_MAX, which
// no computer can have counted) adds nothing, and the total stops at INT32_MAX instead of
// wrapping to a negative, that is unlimited, time.
int32_t AddUsage(int32_t Total, int32_t Minutes);

class TZubUsers;

class TZubUser {
  public:
    // The bar is handed over together with the function that frees it, so that code without the
    // widget's definition (the service) can own records. Assign a whole ProgressBarPtr; the empty
    // one has no deleter.
    using ProgressBarPtr = std::unique_ptr<TKyProgressBar, void (*)(TKyProgressBar*)>;

    // A free-standing record with the default schedule (profile 1) and all usage 0.
    TZubUser();
    ~TZubUser();
    TZubUser(const TZubUser&) = delete;
    TZubUser& operator=(const TZubUser&) = delete;

    // The collection that owns the record, or nullptr; its index there, -1 when free-standing.
    TZubUsers* Collection() const { return collection_; }
    int32_t Index() const;

    // Applies a preset schedule (spStrict, spLenient; any other value acts as spDefault), clears
    // the flags, the bonus and the Todays values, and LocalTimeUsage when ResetLocalUsage.
    void SetDefaults(int32_t Profile, bool ResetLocalUsage);

    // Copies the stored settings of Source: Username, ZubControl, the 21 weekday settings and the
    // bonus. Flags, usage, Todays values, ProgressBar and WeekTimeUsage stay the target's own.
    void Assign(const TZubUser& Source);

    // Loads the settings, sums today's usage over all computers (this computer's count, under
    // its name in any letter case, becomes the larger of memory and registry; an in-memory count
    // of another date starts from 0 first) and sets the Todays values. ReadOnly opens every key
    // for reading only. False when the user key cannot be opened or the network computer cannot
    // be reached or fails during the load (no answer in time, a broken connection, an error);
    // this computer's registry then gives the settings and the usage, which holds the other
    // computers' last-known counts of today (see SaveToRegistry).
    bool LoadFromRegistry(bool UseRemote, const std::string& RemoteName, bool ReadOnly);

    // Writes the settings (SaveSettings), this computer's count of today (SaveTimeUsage) and its
    // stamp (SaveDayOfYear, only with SaveTimeUsage), creating the keys. The count written is
    // the in-memory one only when it belongs to today's date (see TodaysLocalTimeUsage), else 0.
    // In remote mode a save with SaveTimeUsage also keeps in this computer's registry the other
    // computers' counts of today that the last load read from the network computer, where they
    // are higher than the ones it holds, so that a load without the network computer still sums
    // them. False when a key cannot be opened or created, its writes cannot be committed, or the
    // network computer cannot be reached. In a registry CommitBatch the commits are the batch's:
    // whether they were stored, its Finish tells; the local pass of remote mode is uncounted
    // there too.
    bool SaveToRegistry(bool UseRemote, const std::string& RemoteName, bool SaveSettings,
                        bool SaveTimeUsage, bool SaveDayOfYear);

    // The service's mirror of its start-up load into this computer's registry: writes the
    // settings when SaveSettings and, as a save with the usage does, the other computers' counts
    // of today that the last load read from the network computer where this computer's registry
    // held them lower, so that a start followed at once by an outage still sums them. False when
    // a key cannot be opened or created or its writes cannot be committed.
    bool MirrorToLocalRegistry(bool SaveSettings);

    // Replaces List's contents with "computer=minutes" for every computer with a count of at
    // least 1 stamped DayOfYear for weekday DayOfWeek (1..7). Without a List nothing is done.
    // False only when the network computer cannot be reached or fails during the listing; the
    // list is then this computer's registry's.
    bool GetTimeUsagePerComputer(bool UseRemote, const std::string& RemoteName, int32_t DayOfYear,
                                 int32_t DayOfWeek, std::vector<std::string>* List);

    // The member of a weekday group for weekday 1 (Monday) .. 7 (Sunday); std::out_of_range for
    // any other weekday.
    int32_t& AllowBegin(int32_t weekday);
    int32_t& AllowEnd(int32_t weekday);
    int32_t& TimeLimit(int32_t weekday);
    int32_t& LocalTimeUsage(int32_t weekday);
    int32_t& TotalTimeUsage(int32_t weekday);
    int32_t AllowBegin(int32_t weekday) const;
    int32_t AllowEnd(int32_t weekday) const;
    int32_t TimeLimit(int32_t weekday) const;
    int32_t LocalTimeUsage(int32_t weekday) const;
    int32_t TotalTimeUsage(int32_t weekday) const;

    // This computer's in-memory count of today's weekday, for the date of today. A count that
    // belongs to another date starts again from 0, and the record then holds today's date as
    // the count's date. The minute count adds to this.
    int32_t& TodaysLocalTimeUsage(const LocalTime& today);

    // The date (LocalTime::DateKey) to which the in-memory count of its weekday belongs; 0 when
    // the record has not been loaded or counted yet.
    int32_t LocalTimeUsageDate() const { return localTimeUsageDate_; }

    std::string Username;
    bool ZubControl = false;
    bool LoggedOn = false;
    bool Connected = false;
    bool AppLogoff = false;
    int32_t AllowBeginMon = 0, AllowBeginTue = 0, AllowBeginWed = 0, AllowBeginThu = 0,
            AllowBeginFri = 0, AllowBeginSat = 0, AllowBeginSun = 0;
    int32_t AllowEndMon = 0, AllowEndTue = 0, AllowEndWed = 0, AllowEndThu = 0, AllowEndFri = 0,
            AllowEndSat = 0, AllowEndSun = 0;
    int32_t TimeLimitMon = 0, TimeLimitTue = 0, TimeLimitWed = 0, TimeLimitThu = 0,
            TimeLimitFri = 0, TimeLimitSat = 0, TimeLimitSun = 0;
    int32_t BonusTime = 0;
    int32_t BonusDayOfYear = 0;
    int32_t LocalTimeUsageMon = 0, LocalTimeUsageTue = 0, LocalTimeUsageWed = 0,
            LocalTimeUsageThu = 0, LocalTimeUsageFri = 0, LocalTimeUsageSat = 0,
            LocalTimeUsageSun = 0;
    int32_t TotalTimeUsageMon = 0, TotalTimeUsageTue = 0, TotalTimeUsageWed = 0,
            TotalTimeUsageThu = 0, TotalTimeUsageFri = 0, TotalTimeUsageSat = 0,
            TotalTimeUsageSun = 0;
    int32_t TodaysAllowBegin = 0;
    int32_t TodaysAllowEnd = 0;
    int32_t TodaysTimeLimit = 0;
    int32_t TodaysBonusTime = 0;
    int32_t TodaysTimeUsage = 0;
    ProgressBarPtr ProgressBar{nullptr, nullptr};
    int32_t WeekTimeUsage = 0;

    // Another computer's minutes of one day, under its key name.
    struct ComputerCount {
        std::string computer;
        int32_t minutes = 0;
    };

  private:
    friend class TZubUsers;

    TZubUsers* collection_ = nullptr;
    int32_t localTimeUsageDate_ = 0;
    // The other computers' counts of today that the last load read from the network computer
    // and this computer's registry held lower or not at all, and the date (LocalTime::DateKey)
    // of that load.
    std::vector<ComputerCount> copies_;
    int32_t copiesDate_ = 0;
};

// The user administration in memory: one record per account of this computer, in the order of
// the account list. Owns its records. Not for use by two threads at once.
class TZubUsers {
  public:
    TZubUsers();
    ~TZubUsers();
    TZubUsers(const TZubUsers&) = delete;
    TZubUsers& operator=(const TZubUsers&) = delete;

    // Full load: frees every record, lists this computer's accounts into FNames and loads a
    // record for each. False when any record failed; the others are loaded all the same.
    // The store's names ignore letter case while account names do not: an account whose name
    // equals an earlier one's but for the case of ASCII letters would share that account's key,
    // its limits and its count, so it gets no record (it is not under time control) and
    // OnCaseClash is told, with the earlier name first.
    bool LoadFromRegistry(bool UseRemote, const std::string& RemoteName);
    // Reloads the existing records (flags, counts and bars survive); a full load while FNames is
    // empty.
    bool ReloadFromRegistry(bool UseRemote, const std::string& RemoteName);
    // Saves the settings of every record. False when any record failed.
    bool SaveToRegistry(bool UseRemote, const std::string& RemoteName);
    // The service's mirror of a remote load into this computer's registry, in one commit: every
    // record's settings when SaveSettings, and the other computers' counts of today that the load
    // read, also for a load that failed for some records (see TZubUser::MirrorToLocalRegistry).
    // False when any record failed.
    bool MirrorToLocalRegistry(bool SaveSettings);

    // Adds a new record with the default schedule and returns it.
    TZubUser& Add();
    // The record at Index (0-based); std::out_of_range outside 0 .. Count() - 1.
    TZubUser& GetItem(int32_t Index);
    const TZubUser& GetItem(int32_t Index) const;
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    // The first record whose Username equals Name exactly (case-sensitive), or nullptr.
    TZubUser* FindUser(const std::string& Name);

    // The account names found by the last full load, after exclusion.
    const std::vector<std::string>& Names() const { return FNames; }

    // Told during a full load of each account left out because its name differs from an earlier
    // account's only in letter case: (the earlier account, the one left out).
    std::function<void(const std::string& Kept, const std::string& LeftOut)> OnCaseClash;

  private:
    friend class TZubUser;

    std::vector<std::string> FNames;
    std::vector<std::unique_ptr<TZubUser>> items_;
};

}  // namespace zub
