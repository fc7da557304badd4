#pragma once

// The ground of the shared library's tests: hives in a temp folder, a fake clock standing on a
// Monday, fixed accounts, and helpers that write exactly the registry values a case needs.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/core/Clock.h"
#include "platform/core/Environment.h"
#include "platform/registry/Registry.h"
#include "shared/AccountSource.h"
#include "shared/ZubShared.h"
#include "testsupport/TempDir.h"

namespace zub::test {

class SharedFixture : public ::testing::Test {
  protected:
    // Monday 2 June 2025, day of the year 153.
    static constexpr int32_t kMonday = 1;
    static constexpr int32_t kDayOfYear = 153;

    SharedFixture() { clock.SetLocal(2025, 6, 2, 12, 0); }

    LocalTime Today() const { return clock.Local(); }

    static std::string UserKey(const std::string& user) { return UsersKeyPath + user; }

    static std::string ComputerKey(const std::string& user, const std::string& computer) {
        return UserKey(user) + "\\Computers\\" + computer;
    }

    static void PutDword(const std::string& key, const std::string& name, int32_t value) {
        registry::Registry reg;
        ASSERT_TRUE(reg.OpenKey(key, true)) << key;
        ASSERT_TRUE(reg.WriteInteger(name, value));
        ASSERT_TRUE(reg.CloseKey());
    }

    static void PutString(const std::string& key, const std::string& name, const std::string& value,
                          bool expand = false) {
        registry::Registry reg;
        ASSERT_TRUE(reg.OpenKey(key, true)) << key;
        ASSERT_TRUE(expand ? reg.WriteExpandString(name, value) : reg.WriteString(name, value));
        ASSERT_TRUE(reg.CloseKey());
    }

    static void MakeKey(const std::string& key) {
        registry::Registry reg;
        ASSERT_TRUE(reg.OpenKey(key, true)) << key;
        ASSERT_TRUE(reg.CloseKey());
    }

    // The DWORD value, or the sentinel when it is missing or of another type.
    static int32_t GetDword(const std::string& key, const std::string& name,
                            int32_t missing = -999) {
        registry::Registry reg(registry::Access::ReadOnly);
        int32_t value = missing;
        if (reg.OpenKeyReadOnly(key))
            reg.ReadInteger(name, value);
        return value;
    }

    static registry::ValueType TypeOf(const std::string& key, const std::string& name) {
        registry::Registry reg(registry::Access::ReadOnly);
        if (!reg.OpenKeyReadOnly(key))
            return registry::ValueType::None;
        return reg.GetDataType(name);
    }

    static bool KeyExists(const std::string& key) {
        registry::Registry reg(registry::Access::ReadOnly);
        return reg.KeyExists(key);
    }

    TempDir dir;
    ScopedStores stores{dir};
    FakeClock clock;
    ScopedClock scopedClock{clock};
    FakeAccountSource accounts;
    ScopedAccountSource scopedAccounts{accounts};
};

}  // namespace zub::test
