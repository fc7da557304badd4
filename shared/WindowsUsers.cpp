/*
 * Answers account questions from the account source: the running user's name, the host name, the
 * login accounts whose uid lies in the range read from login.defs, and whether the effective uid
 * is root. GetWindowsUserList applies the prefix exclusion to what EnumWindowsUsers appends.
 * IsLeftOutForCaseClash builds that list again to see which of two names that differ only in ASCII
 * case comes first.
 */
#include "shared/WindowsUsers.h"

#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "shared/AccountSource.h"

namespace zub {

namespace {

constexpr unsigned long kDefaultUidMin = 1000;
constexpr unsigned long kDefaultUidMax = 60000;

// The value of a numeric login.defs setting; fallback when it is not set or not a number.
unsigned long LoginDefsNumber(const std::string& text, const std::string& key,
                              unsigned long fallback) {
    unsigned long value = fallback;
    std::istringstream lines(text);
    std::string line;
    // Every matching line is honoured and the last one wins, so a later invalid value puts the
    // fallback back.
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, number;
        // Lines whose first word is not exactly the key, or that have no second word, are skipped;
        // a "#" comment line never matches.
        if (!(words >> name >> number) || name != key)
            continue;
        char* end = nullptr;
        errno = 0;
        const unsigned long parsed = std::strtoul(number.c_str(), &end, 10);
        // The whole word must be digits: "500" gives 500, while "5x" or "-5" gives the fallback;
        // the sign check is needed because strtoul would wrap a negative into a huge value.
        value = (errno == 0 && *end == '\0' && number[0] != '-') ? parsed : fallback;
    }
    return value;
}

bool IsExcluded(const std::string& name) {
    return std::any_of(ExcludedAccountPrefixes.begin(), ExcludedAccountPrefixes.end(),
                       [&](const char* prefix) { return name.starts_with(prefix); });
}

char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

}  // namespace

std::string GetCurrentUserName() {
    const AccountSource& source = CurrentAccountSource();
    const uid_t uid = source.EffectiveUid();
    for (const Account& account : source.Accounts()) {
        if (account.uid == uid)
            return account.name;
    }
    // An account missing from the source is looked up in the password database; a failed lookup or
    // no entry ends in "Unknown".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result)
        return result->pw_name;
    return "Unknown";
}

bool IsLeftOutForCaseClash(const std::string& Name) {
    std::vector<std::string> names;
    GetWindowsUserList(names, GetLocalComputerName());
    // The first name in list order decides: with ["anna", "Anna"], "Anna" is left out and "anna"
    // is not.
    for (const std::string& earlier : names) {
        if (earlier == Name)
            return false;
        if (SameIgnoringAsciiCase(earlier, Name))
            return true;
    }
    return false;
}

std::string GetLocalComputerName() {
    std::string name;
    return CurrentAccountSource().HostName(name) ? name : std::string();
}

void EnumWindowsUsers(std::vector<std::string>& List, const std::string& /*Server*/) {
    const AccountSource& source = CurrentAccountSource();
    const std::string defs = source.LoginDefs();
    const unsigned long uidMin = LoginDefsNumber(defs, "UID_MIN", kDefaultUidMin);
    const unsigned long uidMax = LoginDefsNumber(defs, "UID_MAX", kDefaultUidMax);
    for (const Account& account : source.Accounts()) {
        // Both bounds are inclusive: with the defaults uid 1000 is listed, while 999 and 65534 are
        // not.
        if (account.uid >= uidMin && account.uid <= uidMax)
            List.push_back(account.name);
    }
}

void GetWindowsUserList(std::vector<std::string>& List, const std::string& Server) {
    EnumWindowsUsers(List, Server);
    std::erase_if(List, IsExcluded);
}

bool IsAdmin() {
    return CurrentAccountSource().EffectiveUid() == 0;
}

}  // namespace zub
