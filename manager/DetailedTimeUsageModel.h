#pragma once

// The rows of the detailed-usage dialog, without a display.

#include <string>
#include <vector>

struct TUsageRow {
    std::string Computer;
    std::string TimeUsage;  // as the main window's list shows minutes

    bool operator==(const TUsageRow&) const = default;
};

// One row per "computer=minutes" line with more than 0 minutes, in the list's order: the text
// before the first "=" and the minutes after it. Minutes that are not a whole number count as 0.
std::vector<TUsageRow> UsageRows(const std::vector<std::string>& Lines);

// The dialog's heading for an account.
std::string UsageHeading(const std::string& UserName);
