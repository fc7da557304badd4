/*
 * Turns "computer=minutes" lines into display rows, parsing the minutes strictly and dropping
 * lines without an "=" or with no positive minutes.
 */
#include "manager/DetailedTimeUsageModel.h"

#include <charconv>
#include <cstdint>

#include "shared/ZubShared.h"

namespace {

// The whole text as a decimal 32-bit number (an optional sign, then digits), else 0.
int32_t MinutesOf(const std::string& Text) {
    const char* first = Text.data();
    const char* last = first + Text.size();
    // from_chars does not accept a leading "+", so it is skipped here. "+30" gives 30, "-5" gives
    // -5, and "30 " or an out-of-range number gives 0.
    if (first != last && *first == '+')
        ++first;
    int32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return 0;
    return value;
}

}  // namespace

std::vector<TUsageRow> UsageRows(const std::vector<std::string>& Lines) {
    std::vector<TUsageRow> rows;
    for (const std::string& line : Lines) {
        // The split is at the first "=": "pc=a=5" gives the computer "pc" and the text "a=5",
        // which parses as 0 and is dropped.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const int32_t minutes = MinutesOf(line.substr(eq + 1));
        // Zero and negative minutes both produce no row.
        if (minutes > 0)
            rows.push_back({line.substr(0, eq), zub::MinutesToStr(minutes)});
    }
    return rows;
}

std::string UsageHeading(const std::string& UserName) {
    return "Today's time usage per computer for user " + UserName + ":";
}
