// The registry storage of the user record: load, save and the per-computer usage list.

#include <algorithm>
#include <array>
#include <string>

#include "platform/registry/HiveCopy.h"
#include "platform/registry/Registry.h"
#include "shared/WindowsUsers.h"
#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"

namespace zub {

using registry::Access;
using registry::Registry;

namespace {

constexpr std::array<const char*, 7> kDaySuffixes = {"Mon", "Tue", "Wed", "Thu",
                                                     "Fri", "Sat", "Sun"};

std::string WeekdayValue(const char* group, int32_t weekday) {
    return std::string(group) + kDaySuffixes[weekday - 1];
}

// The names of the integer settings in their stored order, after ZubControl.
const std::array<std::string, 23>& IntegerSettingNames() {
    static const std::array<std::string, 23> names = [] {
        std::array<std::string, 23> list;
        size_t i = 0;
        for (const char* group : {"AllowBegin", "AllowEnd", "TimeLimit"}) {
            for (int32_t day = 1; day <= 7; ++day)
                list[i++] = WeekdayValue(group, day);
        }
        list[i++] = "BonusTime";
        list[i] = "BonusDayOfYear";
        return list;
    }();
    return names;
}

// Calls visit(name, field) for each integer setting in stored order until it returns false.
template <typename User, typename Visit>
void VisitIntegerSettings(User& user, Visit visit) {
    const auto& names = IntegerSettingNames();
    size_t i = 0;
    for (int32_t day = 1; day <= 7; ++day) {
        if (!visit(names[i++], user.AllowBegin(day)))
            return;
    }
    for (int32_t day = 1; day <= 7; ++day) {
        if (!visit(names[i++], user.AllowEnd(day)))
            return;
    }
    for (int32_t day = 1; day <= 7; ++day) {
        if (!visit(names[i++], user.TimeLimit(day)))
            return;
    }
    if (!visit(names[i++], user.BonusTime))
        return;
    visit(names[i], user.BonusDayOfYear);
}

// A user or computer name becomes one key name: it must not be empty nor reach other keys.
bool IsKeyName(const std::string& name) {
    return !name.empty() && name.find('\\') == std::string::npos;
}

std::string UserKey(const std::string& username) {
    return UsersKeyPath + username;
}

std::string ComputersKey(const std::string& username) {
    return UserKey(username) + "\\Computers";
}

bool OpenExisting(Registry& reg, const std::string& path, bool readOnly) {
    return readOnly ? reg.OpenKeyReadOnly(path) : reg.OpenKey(path, false);
}

// Reads the settings in their stored order; the first missing or mistyped value ends the reading.
void ReadSettings(const Registry& reg, TZubUser& user) {
    int32_t value = 0;
    if (!reg.ReadInteger("ZubControl", value))
        return;
    user.ZubControl = value != 0;
    VisitIntegerSettings(user, [&](const std::string& name, int32_t& field) {
        return reg.ReadInteger(name, field);
    });
}

void WriteSettings(Registry& reg, const TZubUser& user) {
    if (!reg.WriteInteger("ZubControl", user.ZubControl ? 1 : 0))
        return;
    VisitIntegerSettings(user, [&](const std::string& name, int32_t field) {
        return reg.WriteInteger(name, field);
    });
}

std::vector<std::string> ComputerNames(Registry& reg, const std::string& username, bool readOnly) {
    std::vector<std::string> names;
    if (IsKeyName(username) && OpenExisting(reg, ComputersKey(username), readOnly)) {
        reg.GetKeyNames(names);
        reg.CloseKey();
    }
    return names;
}

using ComputerCounts = std::vector<TZubUser::ComputerCount>;

// One pass of the load over one store. others, when given, receives the other computers' counts
// of today that the pass summed.
bool LoadPass(TZubUser& user, Registry& reg, const LocalTime& today, bool readOnly,
              ComputerCounts* others) {
    bool result = true;
    if (IsKeyName(user.Username) && OpenExisting(reg, UserKey(user.Username), readOnly)) {
        ReadSettings(reg, user);
        reg.CloseKey();
    } else {
        result = false;
    }

    for (int32_t day = 1; day <= 7; ++day)
        user.TotalTimeUsage(day) = 0;
    int32_t& local = user.TodaysLocalTimeUsage(today);
    int32_t& total = user.TotalTimeUsage(today.weekday);
    const std::string stampName = WeekdayValue("DayOfYear", today.weekday);
    const std::string countName = WeekdayValue("TimeUsage", today.weekday);
    // The key that this computer's saves write into, whatever the letter case of its name.
    const std::string self = registry::FoldName(GetLocalComputerName());
    bool selfCounted = false;
    for (const std::string& name : ComputerNames(reg, user.Username, readOnly)) {
        if (!OpenExisting(reg, ComputersKey(user.Username) + "\\" + name, readOnly))
            continue;
        int32_t stamp = 0;
        int32_t count = 0;
        if (reg.ReadInteger(stampName, stamp) && stamp == today.dayOfYear &&
            reg.ReadInteger(countName, count)) {
            count = std::max(count, 0);
            if (registry::FoldName(name) == self) {
                if (count < local)
                    count = local;
                else
                    local = count;
                selfCounted = true;
            } else if (others) {
                others->push_back({name, count});
            }
            total = AddUsage(total, count);
        }
        reg.CloseKey();
    }
    // Minutes this computer counted today but could not store (a store that refuses writes, a
    // key deleted meanwhile) are still today's usage.
    if (!selfCounted)
        total = AddUsage(total, local);

    user.TodaysAllowBegin = user.AllowBegin(today.weekday);
    user.TodaysAllowEnd = user.AllowEnd(today.weekday);
    user.TodaysTimeLimit = user.TimeLimit(today.weekday);
    user.TodaysTimeUsage = total;
    user.TodaysBonusTime = user.BonusDayOfYear == today.dayOfYear ? user.BonusTime : 0;
    return result;
}

bool SavePass(const TZubUser& user, Registry& reg, const LocalTime& today, bool saveSettings,
              bool saveTimeUsage, bool saveDayOfYear) {
    bool result = true;
    const bool named = IsKeyName(user.Username);
    if (saveSettings) {
        if (named && reg.OpenKey(UserKey(user.Username), true)) {
            WriteSettings(reg, user);
            // The group is committed at close; a failed commit stored nothing of it.
            if (!reg.CloseKey())
                result = false;
        } else {
            result = false;
        }
    }
    if (saveTimeUsage) {
        const std::string computer = GetLocalComputerName();
        if (named && IsKeyName(computer) &&
            reg.OpenKey(ComputersKey(user.Username) + "\\" + computer, true)) {
            // A count left from the same weekday of an earlier week is not today's.
            const int32_t count = user.LocalTimeUsageDate() == today.DateKey()
                                      ? user.LocalTimeUsage(today.weekday)
                                      : 0;
            (void)(reg.WriteInteger(WeekdayValue("TimeUsage", today.weekday), count) &&
                   (!saveDayOfYear ||
                    reg.WriteInteger(WeekdayValue("DayOfYear", today.weekday), today.dayOfYear)));
            if (!reg.CloseKey())
                result = false;
        } else {
            result = false;
        }
    }
    return result;
}

// The counts of there that here holds lower or not at all.
ComputerCounts HigherCounts(ComputerCounts there, const ComputerCounts& here) {
    std::erase_if(there, [&](const TZubUser::ComputerCount& read) {
        if (read.minutes < 1)
            return true;
        const std::string name = registry::FoldName(read.computer);
        return std::any_of(here.begin(), here.end(), [&](const TZubUser::ComputerCount& held) {
            return held.minutes >= read.minutes && registry::FoldName(held.computer) == name;
        });
    });
    return there;
}

// Writes the other computers' counts of today into their keys of reg, with today's stamp. False
// when a key cannot be opened or created or its writes cannot be committed.
bool SaveCopies(const std::string& username, const ComputerCounts& copies, Registry& reg,
                const LocalTime& today) {
    if (!IsKeyName(username))
        return true;
    bool result = true;
    const std::string self = registry::FoldName(GetLocalComputerName());
    for (const TZubUser::ComputerCount& copy : copies) {
        // Only this computer writes its own key, with its own count.
        if (!IsKeyName(copy.computer) || registry::FoldName(copy.computer) == self)
            continue;
        if (reg.OpenKey(ComputersKey(username) + "\\" + copy.computer, true)) {
            (void)(reg.WriteInteger(WeekdayValue("TimeUsage", today.weekday), copy.minutes) &&
                   reg.WriteInteger(WeekdayValue("DayOfYear", today.weekday), today.dayOfYear));
            if (!reg.CloseKey())
                result = false;
        } else {
            result = false;
        }
    }
    return result;
}

// Appends to list the "computer=minutes" line of every computer with a count of at least 1
// stamped dayOfYear for weekday dayOfWeek.
void ListPass(const std::string& username, Registry& reg, int32_t dayOfYear, int32_t dayOfWeek,
              std::vector<std::string>& list) {
    if (dayOfWeek < 1 || dayOfWeek > 7)
        return;
    for (const std::string& name : ComputerNames(reg, username, false)) {
        if (!reg.OpenKey(ComputersKey(username) + "\\" + name, false))
            continue;
        int32_t stamp = 0;
        int32_t count = 0;
        if (reg.ReadInteger(WeekdayValue("DayOfYear", dayOfWeek), stamp) && stamp == dayOfYear &&
            reg.ReadInteger(WeekdayValue("TimeUsage", dayOfWeek), count) && count >= 1) {
            list.push_back(name + "=" + std::to_string(count));
        }
        reg.CloseKey();
    }
}

Access AccessFor(bool readOnly) {
    return readOnly ? Access::ReadOnly : Access::ReadWrite;
}

}  // namespace

bool TZubUser::LoadFromRegistry(bool UseRemote, const std::string& RemoteName, bool ReadOnly) {
    const LocalTime today = CurrentClock().Local();
    copies_.clear();
    if (!UseRemote) {
        Registry reg(AccessFor(ReadOnly));
        return LoadPass(*this, reg, today, ReadOnly, nullptr);
    }
    // The local registry always holds a copy, so it is read first and then overlaid.
    ComputerCounts here;
    {
        Registry local;
        LoadPass(*this, local, today, false, &here);
    }
    Registry reg(AccessFor(ReadOnly));
    if (reg.RegistryConnect(RemoteName)) {
        ComputerCounts there;
        const bool loaded = LoadPass(*this, reg, today, ReadOnly, &there);
        // Kept here, the other computers' minutes still count when the network computer cannot
        // be reached: a child must not get a fresh limit by switching the network off.
        if (!reg.RemoteFailed()) {
            copies_ = HigherCounts(std::move(there), here);
            copiesDate_ = today.DateKey();
            return loaded;
        }
        // Its answers stopped in the middle of the pass (the network went away under the
        // connection, the server hung or failed): the sum it gave is partial.
        reg.SetRootKey(registry::RootKey::LocalMachine);
    }
    LoadPass(*this, reg, today, ReadOnly, nullptr);
    return false;
}

bool TZubUser::SaveToRegistry(bool UseRemote, const std::string& RemoteName, bool SaveSettings,
                              bool SaveTimeUsage, bool SaveDayOfYear) {
    const LocalTime today = CurrentClock().Local();
    // The settings and the usage reach the readers of this computer's hive in one copy.
    registry::DeferCopy oneCopy;
    if (UseRemote) {
        // The local pass's result is not this save's, in a commit batch neither.
        registry::BatchOwner uncounted(registry::kUncountedCommits);
        Registry local;
        SavePass(*this, local, today, SaveSettings, SaveTimeUsage, SaveDayOfYear);
        if (SaveTimeUsage && copiesDate_ == today.DateKey())
            SaveCopies(Username, copies_, local, today);
    }
    Registry reg;
    const bool connected = !UseRemote || reg.RegistryConnect(RemoteName);
    const bool saved = SavePass(*this, reg, today, SaveSettings, SaveTimeUsage, SaveDayOfYear);
    return connected && saved;
}

bool TZubUser::MirrorToLocalRegistry(bool SaveSettings) {
    const LocalTime today = CurrentClock().Local();
    registry::DeferCopy oneCopy;
    Registry local;
    bool result = SavePass(*this, local, today, SaveSettings, false, false);
    // The load's counts are of its own date: after midnight they are no count of today.
    if (copiesDate_ == today.DateKey() && !SaveCopies(Username, copies_, local, today))
        result = false;
    return result;
}

bool TZubUser::GetTimeUsagePerComputer(bool UseRemote, const std::string& RemoteName,
                                       int32_t DayOfYear, int32_t DayOfWeek,
                                       std::vector<std::string>* List) {
    if (!List)
        return true;
    List->clear();
    Registry reg;
    bool result = !UseRemote || reg.RegistryConnect(RemoteName);
    ListPass(Username, reg, DayOfYear, DayOfWeek, *List);
    if (reg.RemoteFailed()) {
        // A list that the network computer broke off is partial: this computer's copy instead.
        List->clear();
        reg.SetRootKey(registry::RootKey::LocalMachine);
        ListPass(Username, reg, DayOfYear, DayOfWeek, *List);
        result = false;
    }
    return result;
}

}  // namespace zub
