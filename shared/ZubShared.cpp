/*
 * Reads and writes the shared preferences and the per-user reminder switch through the registry
 * wrapper, and holds the logoff request and the minutes formatter. ReadPrefs and WritePrefs work
 * on PreferencesKeyPath under the wrapper's default root. The reminder routines switch the root to
 * the current user's before opening that same path. Reading and writing both walk the values in
 * one fixed order and stop at the first failure, so the order of the chains decides which fields a
 * failure leaves alone.
 */
#include "shared/ZubShared.h"

#include <cinttypes>
#include <cstdio>

#include "platform/registry/Registry.h"
#include "platform/sessions/OwnSession.h"

namespace zub {

using registry::Access;
using registry::Registry;
using registry::ValueType;

namespace {

// A missing text reads as empty and the reading goes on; a text of another type ends it.
bool ReadText(const Registry& reg, const char* name, std::string& field) {
    // Only a value that does not exist counts as empty; a value of another type goes to
    // ReadString, whose failure stops the chain.
    if (reg.GetDataType(name) == ValueType::None) {
        field.clear();
        return true;
    }
    return reg.ReadString(name, field);
}

bool ReadBool(const Registry& reg, const char* name, bool& field) {
    int32_t value = 0;
    if (!reg.ReadInteger(name, value))
        return false;
    // Any non-zero integer reads as true.
    field = value != 0;
    return true;
}

// The && chain reads in stored order and stops at the first failure, leaving that field and every
// later one as the caller set them.
void ReadValues(const Registry& reg, TZubPrefs& p) {
    (void)(ReadBool(reg, "Use24HourClock", p.Use24HourClock) &&
           ReadBool(reg, "DoubleClickIsTimeUsage", p.DoubleClickIsTimeUsage) &&
           ReadBool(reg, "RptTimeUsagePerComputer", p.RptTimeUsagePerComputer) &&
           ReadBool(reg, "UseRemoteRegistry", p.UseRemoteRegistry) &&
           ReadText(reg, "RemoteRegistry", p.RemoteRegistry) &&
           ReadText(reg, "MsgNotAllowedText", p.MsgNotAllowedText) &&
           ReadText(reg, "MsgWarningText", p.MsgWarningText) &&
           ReadText(reg, "MsgReachedLimitText", p.MsgReachedLimitText) &&
           ReadBool(reg, "DoNotForceLogoff", p.DoNotForceLogoff) &&
           ReadBool(reg, "UseDebugLogging", p.UseDebugLogging));
}

void DefaultIfEmpty(std::string& text, const char* fallback) {
    if (text.empty())
        text = fallback;
}

}  // namespace

bool ReadPrefs(TZubPrefs& Prefs) {
    Registry reg(Access::ReadOnly);
    const bool opened = reg.OpenKeyReadOnly(PreferencesKeyPath);
    if (opened) {
        ReadValues(reg, Prefs);
        // Remote mode is switched off when it has no computer name, so it is never left on with an
        // empty name.
        if (Prefs.UseRemoteRegistry && Prefs.RemoteRegistry.empty())
            Prefs.UseRemoteRegistry = false;
        reg.CloseKey();
    }
    // Until an administrator first stores the preferences there is no key; the notices must
    // still say something.
    DefaultIfEmpty(Prefs.MsgNotAllowedText, DefaultMsgNotAllowedText);
    DefaultIfEmpty(Prefs.MsgWarningText, DefaultMsgWarningText);
    DefaultIfEmpty(Prefs.MsgReachedLimitText, DefaultMsgReachedLimitText);
    // The defaults are filled in even when the key could not be opened, so a false result still
    // leaves usable notice texts.
    return opened;
}

bool WritePrefs(const TZubPrefs& Prefs) {
    Registry reg;
    if (!reg.OpenKey(PreferencesKeyPath, true))
        return false;
    (void)(reg.WriteInteger("Use24HourClock", Prefs.Use24HourClock) &&
           reg.WriteInteger("DoubleClickIsTimeUsage", Prefs.DoubleClickIsTimeUsage) &&
           reg.WriteInteger("RptTimeUsagePerComputer", Prefs.RptTimeUsagePerComputer) &&
           reg.WriteInteger("UseRemoteRegistry", Prefs.UseRemoteRegistry) &&
           reg.WriteString("RemoteRegistry", Prefs.RemoteRegistry) &&
           reg.WriteString("MsgNotAllowedText", Prefs.MsgNotAllowedText) &&
           reg.WriteString("MsgWarningText", Prefs.MsgWarningText) &&
           reg.WriteString("MsgReachedLimitText", Prefs.MsgReachedLimitText) &&
           reg.WriteInteger("DoNotForceLogoff", Prefs.DoNotForceLogoff) &&
           reg.WriteInteger("UseDebugLogging", Prefs.UseDebugLogging));
    // The values are committed together when the key closes; a failed commit stored none.
    return reg.CloseKey();
}

bool ReadShowReminderDialogs(bool& Value) {
    // Set before the key is opened, so every early return and every failed read leaves it true.
    Value = true;
    Registry reg(Access::ReadOnly);
    reg.SetRootKey(registry::RootKey::CurrentUser);
    if (!reg.OpenKeyReadOnly(PreferencesKeyPath))
        return false;
    (void)ReadBool(reg, ShowReminderDialogsValueName, Value);
    reg.CloseKey();
    return true;
}

bool WriteShowReminderDialogs(bool Value) {
    Registry reg;
    reg.SetRootKey(registry::RootKey::CurrentUser);
    if (!reg.OpenKey(PreferencesKeyPath, true))
        return false;
    (void)reg.WriteInteger(ShowReminderDialogsValueName, Value ? 1 : 0);
    (void)reg.CloseKey();
    // True once the key is open, whatever the write and the commit did.
    return true;
}

bool ExitWindowsWithPrivilege(uint32_t Flags) {
    // Only the logoff flag is acted on; shutdown and reboot answer false.
    if (Flags != EWX_LOGOFF)
        return false;
    return sessions::CurrentOwnSession().Terminate();
}

std::string MinutesToStr(int32_t Minutes) {
    // 64 bits, so that the most negative minutes have an absolute value too.
    const int64_t minutes = Minutes;
    // Examples: -75 gives "-01:15", 5 gives " 00:05", INT32_MIN gives "-35791394:08".
    const int64_t magnitude = minutes < 0 ? -minutes : minutes;
    char text[32];
    std::snprintf(text, sizeof text, "%c%.2" PRId64 ":%.2" PRId64, minutes < 0 ? '-' : ' ',
                  magnitude / 60, magnitude % 60);
    return text;
}

}  // namespace zub
