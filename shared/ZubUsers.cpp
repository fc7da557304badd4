/*
 * Holds the user record's weekday settings and usage counters, and the collection that owns the
 * records. Every weekday field is reached through a table of member pointers indexed by weekday 1
 * to 7, in the tables' Mon..Sun order, so all accessors share one range check. TZubUsers owns its
 * records through unique_ptr and sets each record's collection_ back-pointer, which Index uses.
 * Loading builds the list from the account list, drops names that fold to the same key, and then
 * has each record load itself.
 */
#include "shared/ZubUsers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

#include "platform/registry/HiveCopy.h"
#include "platform/registry/Registry.h"
#include "shared/WindowsUsers.h"
#include "shared/ZubShared.h"

namespace zub {

namespace {

using Group = std::array<int32_t TZubUser::*, 7>;

constexpr Group kAllowBegin = {&TZubUser::AllowBeginMon, &TZubUser::AllowBeginTue,
                               &TZubUser::AllowBeginWed, &TZubUser::AllowBeginThu,
                               &TZubUser::AllowBeginFri, &TZubUser::AllowBeginSat,
                               &TZubUser::AllowBeginSun};
constexpr Group kAllowEnd = {&TZubUser::AllowEndMon, &TZubUser::AllowEndTue, &TZubUser::AllowEndWed,
                             &TZubUser::AllowEndThu, &TZubUser::AllowEndFri, &TZubUser::AllowEndSat,
                             &TZubUser::AllowEndSun};
constexpr Group kTimeLimit = {&TZubUser::TimeLimitMon, &TZubUser::TimeLimitTue,
                              &TZubUser::TimeLimitWed, &TZubUser::TimeLimitThu,
                              &TZubUser::TimeLimitFri, &TZubUser::TimeLimitSat,
                              &TZubUser::TimeLimitSun};
constexpr Group kLocalTimeUsage = {&TZubUser::LocalTimeUsageMon, &TZubUser::LocalTimeUsageTue,
                                   &TZubUser::LocalTimeUsageWed, &TZubUser::LocalTimeUsageThu,
                                   &TZubUser::LocalTimeUsageFri, &TZubUser::LocalTimeUsageSat,
                                   &TZubUser::LocalTimeUsageSun};
constexpr Group kTotalTimeUsage = {&TZubUser::TotalTimeUsageMon, &TZubUser::TotalTimeUsageTue,
                                   &TZubUser::TotalTimeUsageWed, &TZubUser::TotalTimeUsageThu,
                                   &TZubUser::TotalTimeUsageFri, &TZubUser::TotalTimeUsageSat,
                                   &TZubUser::TotalTimeUsageSun};

int32_t TZubUser::*Member(const Group& group, int32_t weekday) {
    // Every weekday accessor goes through here, so a weekday outside 1..7 throws out_of_range
    // instead of indexing past the table.
    if (weekday < 1 || weekday > 7)
        throw std::out_of_range("weekday out of range");
    return group[weekday - 1];
}

struct Schedule {
    int32_t begin, end, limitMonThu, limitFriSun;
};

// Any profile value other than spStrict and spLenient gets the default schedule: 7 to 20, with
// limits 60 and 120.
Schedule ScheduleOf(int32_t profile) {
    switch (profile) {
        case spStrict:
            return {8, 19, 60, 60};
        case spLenient:
            return {6, 22, 120, 240};
        default:
            return {7, 20, 60, 120};
    }
}

}  // namespace

// Negative inputs count as zero, and the sum saturates instead of wrapping: AddUsage(-3, 10) is 10
// and AddUsage(INT32_MAX, 5) is INT32_MAX.
int32_t AddUsage(int32_t Total, int32_t Minutes) {
    const int64_t sum = int64_t{std::max(Total, 0)} + std::max(Minutes, 0);
    return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

TZubUser::TZubUser() {
    SetDefaults(spDefault, true);
}

TZubUser::~TZubUser() = default;

// A linear search of the owning collection by address; -1 when collection_ is null or the record
// is not among its items.
int32_t TZubUser::Index() const {
    if (!collection_)
        return -1;
    for (int32_t i = 0; i < collection_->Count(); ++i) {
        if (collection_->items_[i].get() == this)
            return i;
    }
    return -1;
}

void TZubUser::SetDefaults(int32_t Profile, bool ResetLocalUsage) {
    ZubControl = LoggedOn = Connected = AppLogoff = false;
    const Schedule schedule = ScheduleOf(Profile);
    for (int32_t day = 1; day <= 7; ++day) {
        AllowBegin(day) = schedule.begin;
        AllowEnd(day) = schedule.end;
        // Weekdays 1 to 4 take the first limit and 5 to 7 the second: under spLenient, day 4 gets
        // 120 and day 5 gets 240.
        TimeLimit(day) = day <= 4 ? schedule.limitMonThu : schedule.limitFriSun;
        // With ResetLocalUsage false, the per-day local counts survive the reset.
        if (ResetLocalUsage)
            LocalTimeUsage(day) = 0;
    }
    BonusTime = 0;
    BonusDayOfYear = 0;
    TodaysAllowBegin = TodaysAllowEnd = TodaysTimeLimit = TodaysBonusTime = TodaysTimeUsage = 0;
}

void TZubUser::Assign(const TZubUser& Source) {
    if (&Source == this)
        return;
    // Copies only the name and the stored settings; usage counts, status flags and the Todays*
    // fields stay as they were.
    Username = Source.Username;
    ZubControl = Source.ZubControl;
    for (int32_t day = 1; day <= 7; ++day) {
        AllowBegin(day) = Source.AllowBegin(day);
        AllowEnd(day) = Source.AllowEnd(day);
        TimeLimit(day) = Source.TimeLimit(day);
    }
    BonusTime = Source.BonusTime;
    BonusDayOfYear = Source.BonusDayOfYear;
}

int32_t& TZubUser::AllowBegin(int32_t weekday) {
    return this->*Member(kAllowBegin, weekday);
}
int32_t& TZubUser::AllowEnd(int32_t weekday) {
    return this->*Member(kAllowEnd, weekday);
}
int32_t& TZubUser::TimeLimit(int32_t weekday) {
    return this->*Member(kTimeLimit, weekday);
}
int32_t& TZubUser::LocalTimeUsage(int32_t weekday) {
    return this->*Member(kLocalTimeUsage, weekday);
}
int32_t& TZubUser::TotalTimeUsage(int32_t weekday) {
    return this->*Member(kTotalTimeUsage, weekday);
}
int32_t TZubUser::AllowBegin(int32_t weekday) const {
    return this->*Member(kAllowBegin, weekday);
}
int32_t TZubUser::AllowEnd(int32_t weekday) const {
    return this->*Member(kAllowEnd, weekday);
}
int32_t TZubUser::TimeLimit(int32_t weekday) const {
    return this->*Member(kTimeLimit, weekday);
}
int32_t TZubUser::LocalTimeUsage(int32_t weekday) const {
    return this->*Member(kLocalTimeUsage, weekday);
}
int32_t TZubUser::TotalTimeUsage(int32_t weekday) const {
    return this->*Member(kTotalTimeUsage, weekday);
}

int32_t& TZubUser::TodaysLocalTimeUsage(const LocalTime& today) {
    int32_t& count = LocalTimeUsage(today.weekday);
    // One date covers all seven counts, so a count left on this weekday from an earlier week is
    // zeroed the first time today asks for it.
    if (localTimeUsageDate_ != today.DateKey()) {
        count = 0;
        localTimeUsageDate_ = today.DateKey();
    }
    return count;
}

TZubUsers::TZubUsers() = default;

TZubUsers::~TZubUsers() = default;

TZubUser& TZubUsers::Add() {
    // Records are held through unique_ptr, so references from Add, GetItem and FindUser stay valid
    // as the list grows, until the list is cleared.
    items_.push_back(std::make_unique<TZubUser>());
    items_.back()->collection_ = this;
    return *items_.back();
}

TZubUser& TZubUsers::GetItem(int32_t Index) {
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("List index out of bounds");
    return *items_[Index];
}

const TZubUser& TZubUsers::GetItem(int32_t Index) const {
    // The non-const overload only reads, so casting away const here changes nothing.
    return const_cast<TZubUsers*>(this)->GetItem(Index);
}

TZubUser* TZubUsers::FindUser(const std::string& Name) {
    for (const auto& user : items_) {
        // Exact, case-sensitive comparison; the first match wins.
        if (user->Username == Name)
            return user.get();
    }
    return nullptr;
}

bool TZubUsers::LoadFromRegistry(bool UseRemote, const std::string& RemoteName) {
    bool result = true;
    // Clearing destroys every earlier record, so references into the old list must not be used
    // after this call.
    items_.clear();
    FNames.clear();
    GetWindowsUserList(FNames, GetLocalComputerName());
    std::vector<std::string> names;
    std::unordered_map<std::string, size_t> byKey;  // folded name -> index in names
    for (const std::string& name : FNames) {
        // The first spelling of each folded name is kept; a later one is dropped and, when
        // OnCaseClash is set, reported with the kept name first.
        auto [kept, added] = byKey.try_emplace(registry::FoldName(name), names.size());
        if (added) {
            names.push_back(name);
        } else if (OnCaseClash) {
            OnCaseClash(names[kept->second], name);
        }
    }
    FNames = std::move(names);
    // The guard lives until the function returns, so it covers every user's load below.
    registry::ReadAhead ahead(UsersKeyPath);
    for (const std::string& name : FNames) {
        TZubUser& user = Add();
        user.Username = name;
        // A failed load still leaves the user in the list; it only makes the result false.
        if (!user.LoadFromRegistry(UseRemote, RemoteName, false))
            result = false;
    }
    return result;
}

bool TZubUsers::ReloadFromRegistry(bool UseRemote, const std::string& RemoteName) {
    // Without a name list there is nothing to refresh, so the full load runs, account enumeration
    // included.
    if (FNames.empty())
        return LoadFromRegistry(UseRemote, RemoteName);
    bool result = true;
    const int32_t count = Count();
    // All users' keys in one read of each store rather than several queries a user.
    registry::ReadAhead ahead(UsersKeyPath);
    for (int32_t i = 0; i < count; ++i) {
        if (!items_[i]->LoadFromRegistry(UseRemote, RemoteName, false))
            result = false;
    }
    return result;
}

bool TZubUsers::MirrorToLocalRegistry(bool SaveSettings) {
    registry::DeferCopy oneCopy;
    registry::CommitBatch batch;
    registry::BatchOwner counted(0);
    bool result = true;
    for (const auto& user : items_) {
        if (!user->MirrorToLocalRegistry(SaveSettings))
            result = false;
    }
    // Success needs every user's mirror to succeed and the batch's Finish to give an empty answer.
    return batch.Finish().empty() && result;
}

bool TZubUsers::SaveToRegistry(bool UseRemote, const std::string& RemoteName) {
    // One copy for the readers of this computer's hive after all users, not one a user.
    registry::DeferCopy oneCopy;
    bool result = true;
    for (const auto& user : items_) {
        // Only the settings are saved here, with no usage and no day stamp, and a failing user
        // does not stop the others.
        if (!user->SaveToRegistry(UseRemote, RemoteName, true, false, false))
            result = false;
    }
    return result;
}

}  // namespace zub
