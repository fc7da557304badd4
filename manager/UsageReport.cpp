#include "manager/UsageReport.h"

TUsageLookup StoredUsageLookup(const zub::TZubPrefs&) {
    return {};
}
std::string BuildUsageReport(zub::TZubUsers&, const zub::TZubPrefs&, const zub::LocalTime&,
                             const TUsageLookup&, const QLocale&) {
    return {};
}
std::string ReportFolder() {
    return "/tmp";
}
std::string ReportFileName(const zub::LocalTime&) {
    return {};
}
TReportWrite WriteReportFile(const std::string&, const std::string&, const std::string&,
                             std::string&, std::string&) {
    return TReportWrite::CannotCreate;
}
std::string RunUsageReport(QWidget*, zub::TZubUsers&, const zub::TZubPrefs&, const zub::Clock&) {
    return {};
}
