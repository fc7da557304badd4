#pragma once

// The user administration that the registry benchmarks measure: kUsers login accounts, a fake
// clock on a Monday, and the registry contents of every account (all settings, and a count
// stamped today for every weekday on this computer and on one other, or on the computers named).

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/registry/Registry.h"
#include "shared/AccountSource.h"
#include "shared/ZubShared.h"

namespace zub::bench {

inline constexpr int kUsers = 1000;
inline constexpr const char* kThisComputer = "testhost";
inline constexpr const char* kOtherComputer = "OTHERPC";
inline constexpr std::array<const char*, 7> kDays = {"Mon", "Tue", "Wed", "Thu",
                                                     "Fri", "Sat", "Sun"};

struct UsersFixture {
    FakeClock clock;
    ScopedClock scopedClock{clock};
    FakeAccountSource accounts;
    ScopedAccountSource scopedAccounts{accounts};
    LocalTime today;

    UsersFixture() {
        clock.SetLocal(2026, 3, 2, 12);  // a Monday
        today = clock.Local();
        accounts.hostName = kThisComputer;
        for (int i = 0; i < kUsers; ++i)
            accounts.accounts.push_back({"user" + std::to_string(i), uid_t(1000 + i)});
    }

    // Writes every account's keys through reg (this computer's hive, or the network computer's
    // when reg is connected), with counts of 10 on the computers named. False when a key could
    // not be opened or committed.
    bool Store(registry::Registry& reg,
               const std::vector<std::string>& computers = {kThisComputer, kOtherComputer}) const {
        // One transaction for the settings, one for the counts.
        registry::CommitBatch batch;
        bool ok = true;
        for (const Account& account : accounts.accounts) {
            ok = reg.OpenKey(UserKey(account), true) && ok;
            reg.WriteInteger("ZubControl", 1);
            for (const char* group : {"AllowBegin", "AllowEnd", "TimeLimit"})
                for (const char* day : kDays)
                    reg.WriteInteger(std::string(group) + day, 8);
            reg.WriteInteger("BonusTime", 0);
            reg.WriteInteger("BonusDayOfYear", 0);
        }
        ok = reg.CloseKey() && ok;
        return batch.Finish().empty() && StoreCounts(reg, computers, 10) && ok;
    }

    // Sets every account's counts of every weekday on the computers named to minutes, stamped
    // today, in one transaction. False when a key could not be opened or committed.
    bool StoreCounts(registry::Registry& reg, const std::vector<std::string>& computers,
                     int32_t minutes) const {
        registry::CommitBatch batch;
        bool ok = true;
        for (const Account& account : accounts.accounts) {
            for (const std::string& computer : computers) {
                ok = reg.OpenKey(UserKey(account) + "\\Computers\\" + computer, true) && ok;
                for (const char* day : kDays) {
                    reg.WriteInteger(std::string("TimeUsage") + day, minutes);
                    reg.WriteInteger(std::string("DayOfYear") + day, today.dayOfYear);
                }
            }
        }
        ok = reg.CloseKey() && ok;
        return batch.Finish().empty() && ok;
    }

    static std::string UserKey(const Account& account) {
        return std::string("\\") + UsersKeyPath + account.name;
    }
};

}  // namespace zub::bench
