#pragma once

// The weekly time-usage report: every user's minutes on the computers over the last seven days,
// today included, day by day and as a week total with a daily average, as a text file that opens
// in the default viewer.

#include <sys/types.h>

#include <QLocale>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "shared/ZubShared.h"

class QWidget;

namespace zub {
class TZubUser;
class TZubUsers;
}  // namespace zub

// Fills Lines with "computer=minutes" for each computer on which User spent time on the given day
// of the year (weekday 1 = Monday .. 7 = Sunday); an empty list means no usage that day. False
// when the network computer could not be reached: the lines are then this computer's registry's.
using TUsageLookup = std::function<bool(zub::TZubUser& User, int32_t DayOfYear, int32_t DayOfWeek,
                                        std::vector<std::string>& Lines)>;

// The lookup that reads the stored usage, locally or on the network computer as Prefs say.
TUsageLookup StoredUsageLookup(const zub::TZubPrefs& Prefs);

// The report's text for the moment Now, every line ended by CR LF. Sets every user's
// WeekTimeUsage to the week's total. Dates are written in Locale's long format; a per-computer
// line whose minutes do not parse counts as 0 minutes.
std::string BuildUsageReport(zub::TZubUsers& Users, const zub::TZubPrefs& Prefs,
                             const zub::LocalTime& Now, const TUsageLookup& Lookup,
                             const QLocale& Locale = QLocale::system());

// The folder reports are written to: $TEMP, else $TMPDIR, else /tmp (empty values count as
// unset).
std::string ReportFolder();

// The report file's name for the moment Now: ZUB_Report_yyyymmdd_hhmm.txt.
std::string ReportFileName(const zub::LocalTime& Now);

enum class TReportWrite { Written, NoFolder, CannotCreate, WriteFailed };

// The account a report file is given to.
struct TReportOwner {
    uid_t Uid;
    gid_t Gid;  // the account's primary group
};

// Writes Text into Folder/Name: a new file created exclusively with mode 0600, given to Owner when
// there is one, and renamed in place over an earlier report of the same name. Path receives the
// full path, Error the system's reason on failure. A text that fails part way is still moved in
// place (WriteFailed).
TReportWrite WriteReportFile(const std::string& Folder, const std::string& Name,
                             const std::string& Text, std::string& Path, std::string& Error,
                             const std::optional<TReportOwner>& Owner = std::nullopt);

// The whole command: builds the report from Users as last loaded (the clock gives the moment),
// writes it, opens it in the default viewer and shows the failures' message boxes over Parent.
// Run as root for another account (pkexec, sudo), the report is that account's file, so that its
// viewer can read it. Returns the report's path, empty when none was written.
std::string RunUsageReport(QWidget* Parent, zub::TZubUsers& Users, const zub::TZubPrefs& Prefs,
                           const zub::Clock& Clock = zub::CurrentClock());
