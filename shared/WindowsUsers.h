#pragma once

// This computer's name, the accounts that can be put under time control, and the administrator
// check. The facts come from CurrentAccountSource() (shared/AccountSource.h).

#include <array>
#include <string>
#include <vector>

namespace zub {

// Built-in and service accounts start with one of these (case-sensitive); they are never listed.
inline constexpr std::array<const char*, 10> ExcludedAccountPrefixes = {
    "Guest",   "HelpAssistant", "TSInternetUser", "HomeGroupUser", "SUPPORT_",
    "ACTUser", "ASPNET",        "SQLDebugger",    "__vmware",      "SophosS"};

// The host name; empty when it cannot be had.
std::string GetLocalComputerName();

// Appends the login accounts of the password database (uid within UID_MIN..UID_MAX of
// login.defs, 1000..60000 when not set) to List, in database order. The accounts are always
// this computer's; Server is the caller's name for it and does not change the answer.
void EnumWindowsUsers(std::vector<std::string>& List, const std::string& Server);

// EnumWindowsUsers, then removes from the whole List every name that starts with one of the
// ExcludedAccountPrefixes, names that were there before included.
void GetWindowsUserList(std::vector<std::string>& List, const std::string& Server);

// The name of the account the program runs under (the effective uid): the first account of the
// account source with that uid, else the password database's name for it, else "Unknown".
std::string GetCurrentUserName();

// Whether the user collection leaves Name out because an earlier account of GetWindowsUserList
// has the same name but for the letter case of ASCII letters (the store's key names ignore case,
// so the two would share one key): such an account is never under time control.
bool IsLeftOutForCaseClash(const std::string& Name);

// Whether the effective uid is root's.
bool IsAdmin();

}  // namespace zub
