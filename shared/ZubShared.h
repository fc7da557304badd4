#pragma once

// The preferences every program reads, and the names and texts the programs share.

#include <cstdint>
#include <string>

namespace zub {

inline constexpr char ServiceLogFileName[] = "ZUBevents.log";
inline constexpr char ServicePipeName[] = "ZubPipe";
inline constexpr char UsersKeyPath[] = "System\\ZUB\\Users\\";
inline constexpr char PreferencesKeyPath[] = "System\\ZUB\\Preferences\\";
inline constexpr char DefaultMsgNotAllowedText[] =
    "You are not allowed to access the computer at this time. Press OK to logoff.";
inline constexpr char DefaultMsgWarningText[] =
    "You have %d minutes left before your time limit ends for today.";
inline constexpr char DefaultMsgReachedLimitText[] =
    "You have reached your time limit for today. Press OK to logoff.";
inline constexpr char ProductVersionText[] = "1.0.0";
inline constexpr char HelpFileName[] = "ZUBHelp.chm";

// The preferences, stored under PreferencesKeyPath in HKEY_LOCAL_MACHINE of this computer.
struct TZubPrefs {
    bool Use24HourClock = false;
    bool DoubleClickIsTimeUsage = false;
    bool RptTimeUsagePerComputer = false;
    bool UseRemoteRegistry = false;
    std::string RemoteRegistry;
    std::string MsgNotAllowedText;
    std::string MsgWarningText;  // a format text with one %d for the minutes left
    std::string MsgReachedLimitText;
    bool UseDebugLogging = false;
    bool DoNotForceLogoff = false;

    bool operator==(const TZubPrefs&) const = default;
};

// Fills Prefs in place from the registry. False (and Prefs untouched) when the key cannot be
// opened; a missing or mistyped value ends the reading and keeps the remaining fields as they were.
// Afterwards remote mode needs a computer name and every empty notice text gets its default.
bool ReadPrefs(TZubPrefs& Prefs);

// Writes Prefs to the registry, creating the key. False when the key cannot be opened or created,
// or when the writes could not be committed.
bool WritePrefs(const TZubPrefs& Prefs);

// The tray agent's reminder switch: the value ShowReminderDialogs under PreferencesKeyPath of
// HKEY_CURRENT_USER (the per-user hive).
inline constexpr char ShowReminderDialogsValueName[] = "ShowReminderDialogs";

// Value := True, then the stored switch (any non-zero DWORD is True). False, Value True, when the
// key cannot be opened; a missing value or one of another type leaves Value True.
bool ReadShowReminderDialogs(bool& Value);

// Stores the switch as DWORD 0 or 1, creating the key. False when the key cannot be opened or
// created; a failed write is not reported.
bool WriteShowReminderDialogs(bool Value);

// The flags of ExitWindowsWithPrivilege.
inline constexpr uint32_t EWX_LOGOFF = 0;
inline constexpr uint32_t EWX_SHUTDOWN = 1;
inline constexpr uint32_t EWX_REBOOT = 2;

// With EWX_LOGOFF asks for the end of the caller's own logon session (never any other session)
// and answers whether the request was accepted; every other flag answers False and does nothing.
bool ExitWindowsWithPrivilege(uint32_t Flags);

// " hh:mm" for 0 and above, "-hh:mm" below; at least two hour digits, more when needed.
std::string MinutesToStr(int32_t Minutes);

}  // namespace zub
