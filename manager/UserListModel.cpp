/*
 * Turns the user collection into the main window's list rows. UserRows first takes one BarScale
 * over all users and then builds every row with UserRow against it, so all bars share a scale.
 * AdjustBonus and ClampBonus do the bonus arithmetic in 64 bits and saturate to int32. The rest
 * decides when changed preferences need a remote reload and gives the texts of failed saves and
 * reads.
 */
#include "manager/UserListModel.h"

#include "components/Rounding.h"

int32_t BarScale(const zub::TZubUsers& Users) {
    int32_t scale = kMinimumBarScale;
    for (int32_t i = 0; i < Users.Count(); ++i) {
        const zub::TZubUser& user = Users.GetItem(i);
        // Example: controlled users with 90+30 and 45 minutes give a scale of 120. A lone 45
        // leaves the 60-minute minimum. Users not under control never count.
        const int64_t allowance = int64_t(user.TodaysTimeLimit) + user.TodaysBonusTime;
        if (user.ZubControl && allowance > scale)
            scale = allowance > INT32_MAX ? INT32_MAX : int32_t(allowance);
    }
    return scale;
}

TUserRow UserRow(const zub::TZubUser& User, int32_t Scale) {
    TUserRow row;
    row.Username = User.Username;
    row.TimeUsage = zub::MinutesToStr(User.TodaysTimeUsage);
    if (!User.ZubControl) {
        row.TimeLimit = row.BonusTime = row.TimeRemaining = " -";
        row.ImageIndex = piNoControl;
        return row;
    }
    row.TimeLimit = zub::MinutesToStr(User.TodaysTimeLimit);
    row.BonusTime = zub::MinutesToStr(User.TodaysBonusTime);
    // 64 bits: stored limits and bonuses are any DWORD, and their sum must not wrap.
    const int64_t allowance = int64_t(User.TodaysTimeLimit) + User.TodaysBonusTime;
    int64_t remaining = 0;
    // Usage at or above the allowance leaves remaining at 0 instead of a negative value.
    if (allowance > User.TodaysTimeUsage)
        remaining = allowance - User.TodaysTimeUsage;
    const int32_t shown = remaining > INT32_MAX ? INT32_MAX : int32_t(remaining);
    row.TimeRemaining = zub::MinutesToStr(shown);
    row.ShowBar = true;
    if (remaining > 0 && Scale > 0) {
        // The bar is remaining as a share of Scale. With 60 left on a scale of 120 the position is
        // 50. An allowance above the scale is capped at 100.
        const int64_t position = RoundHalfEvenDiv(remaining * 100, Scale);
        row.BarPosition = position > 100 ? 100 : int32_t(position);
    }
    // With 29 minutes left the row gets piLittleLeft; with 30 it gets piPlentyLeft.
    if (remaining == 0)
        row.ImageIndex = piNothingLeft;
    else if (remaining < 30)
        row.ImageIndex = piLittleLeft;
    else
        row.ImageIndex = piPlentyLeft;
    return row;
}

std::vector<TUserRow> UserRows(const zub::TZubUsers& Users) {
    const int32_t scale = BarScale(Users);
    std::vector<TUserRow> rows;
    rows.reserve(size_t(Users.Count()));
    for (int32_t i = 0; i < Users.Count(); ++i)
        rows.push_back(UserRow(Users.GetItem(i), scale));
    return rows;
}

namespace {

int32_t Saturated(int64_t Value) {
    return Value > INT32_MAX ? INT32_MAX : Value < INT32_MIN ? INT32_MIN : int32_t(Value);
}

// In 64 bits, so that a stored limit or bonus of any DWORD value cannot overflow the bounds.
int32_t ClampBonus(int64_t Bonus, int64_t TimeLimit) {
    if (Bonus < 0)
        return Saturated(TimeLimit + Bonus < 0 ? -TimeLimit : Bonus);
    // With a limit of 1400, a bonus of 100 becomes 40, so the allowance stops at 1440.
    return Saturated(TimeLimit + Bonus > kMinutesPerDay ? kMinutesPerDay - TimeLimit : Bonus);
}

}  // namespace

int32_t ClampBonusTime(int32_t Bonus, int32_t TimeLimit) {
    return ClampBonus(Bonus, TimeLimit);
}

void AdjustBonus(zub::TZubUser& User, int32_t Amount, bool Increase, const zub::LocalTime& Today) {
    int64_t bonus = Increase ? int64_t(Amount) : -int64_t(Amount);
    // A bonus stamped with today's day of the year grows. A bonus of 20 today plus an increase of
    // 15 gives 35. A bonus from another day is dropped.
    if (User.BonusDayOfYear == Today.dayOfYear)
        bonus += User.BonusTime;
    User.BonusTime = ClampBonus(bonus, User.TimeLimit(Today.weekday));
    // The stamp makes the next adjustment on the same day add to this one.
    User.BonusDayOfYear = Today.dayOfYear;
}

bool NeedsRemoteReload(bool WasRemote, const std::string& OldName, const zub::TZubPrefs& Now) {
    const bool remoteNow = Now.UseRemoteRegistry && !Now.RemoteRegistry.empty();
    if (!remoteNow)
        return false;
    const bool remoteBefore = WasRemote && !OldName.empty();
    // Example: "srv" before and "SRV" now gives true, since the names are compared case by case.
    return !remoteBefore || Now.RemoteRegistry != OldName;
}

std::string SaveFailedText(bool UseRemote) {
    return UseRemote ? "Could not save user administration to the remote registry."
                     : "Could not save user administration to the local registry.";
}

std::string ReadFailedText(bool UseRemote) {
    const std::string where = UseRemote ? "remote" : "local";
    std::string text = "Could not read user administration from the " + where +
                       " registry. This is a normal situation if you have\n"
                       "never saved the user administration before otherwise it might indicate "
                       "connectivity or privilege problems.";
    // Only a failed remote read goes on with the local administration, so only that text says so.
    if (UseRemote)
        text += "\n\nContinuing with the local administration...";
    return text;
}
