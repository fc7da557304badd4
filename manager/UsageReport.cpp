#include "manager/UsageReport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QUrl>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "manager/HH.h"
#include "manager/MessageDlg.h"
#include "platform/shellopen/Opener.h"
#include "shared/ZubUsers.h"

namespace {

const std::string kRule(79, '-');

// Upper-cases the letters a to z only; every other byte, those of accented letters included,
// stays as it is.
std::string UpperAscii(std::string Text) {
    for (char& c : Text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return Text;
}

// The characters (code points) of a UTF-8 text: every byte but the continuation bytes.
size_t Characters(const std::string& Text) {
    size_t count = 0;
    for (const char c : Text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

// Text left-aligned in a field of at least Width characters; a longer text is never cut.
std::string Field(const std::string& Text, size_t Width) {
    const size_t length = Characters(Text);
    return length >= Width ? Text : Text + std::string(Width - length, ' ');
}

// The minutes after the first "=" of a "computer=minutes" line; what is not a whole decimal number
// of at least 0 counts as 0, so that one odd key cannot stop the report.
int32_t LineMinutes(const std::string& Line, std::string& Computer) {
    const size_t eq = Line.find('=');
    Computer = Line.substr(0, eq);
    if (eq == std::string::npos)
        return 0;
    const char* first = Line.data() + eq + 1;
    const char* last = Line.data() + Line.size();
    int32_t minutes = 0;
    const auto [end, error] = std::from_chars(first, last, minutes);
    return error == std::errc() && end == last && minutes > 0 ? minutes : 0;
}

// The week total ÷ 7 rounded to the nearest minute (a whole total never gives an exact half).
int32_t DailyAverage(int32_t WeekTotal) {
    return static_cast<int32_t>((int64_t{WeekTotal} * 2 + 7) / 14);
}

class ReportText {
  public:
    void Line(const std::string& Text = {}) { text_ += Text + "\r\n"; }
    std::string& Text() { return text_; }

  private:
    std::string text_;
};

std::string Two(int Value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", Value);
    return buf;
}

bool WriteAll(int Fd, const char* Data, size_t Size) {
    while (Size > 0) {
        const ssize_t n = ::write(Fd, Data, Size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        Data += n;
        Size -= static_cast<size_t>(n);
    }
    return true;
}

std::string Reason(int Error) {
    return std::strerror(Error);
}

// The account whose viewer opens the report, when that is not the program's own and the program
// may give it a file (root).
std::optional<TReportOwner> OpenerOwner() {
    if (::geteuid() != 0)
        return std::nullopt;
    const std::optional<zub::shellopen::Account> opener =
        zub::shellopen::OpenerAccount(zub::shellopen::Environment::Current(), ::getuid());
    if (!opener || opener->uid == ::geteuid())
        return std::nullopt;
    return TReportOwner{opener->uid, opener->gid};
}

}  // namespace

TUsageLookup StoredUsageLookup(const zub::TZubPrefs& Prefs) {
    const bool useRemote = Prefs.UseRemoteRegistry;
    const std::string remoteName = Prefs.RemoteRegistry;
    return [useRemote, remoteName](zub::TZubUser& User, int32_t DayOfYear, int32_t DayOfWeek,
                                   std::vector<std::string>& Lines) {
        return User.GetTimeUsagePerComputer(useRemote, remoteName, DayOfYear, DayOfWeek, &Lines);
    };
}

std::string BuildUsageReport(zub::TZubUsers& Users, const zub::TZubPrefs& Prefs,
                             const zub::LocalTime& Now, const TUsageLookup& Lookup,
                             const QLocale& Locale) {
    ReportText out;
    out.Line(kRule);
    out.Line(
        UpperAscii(std::string("Time Usage Report - Kestrova ") + zub::ProductVersionText + " "));
    out.Line(kRule);

    for (int32_t i = 0; i < Users.Count(); ++i)
        Users.GetItem(i).WeekTimeUsage = 0;

    const QDate today(Now.year, Now.month, Now.day);
    std::vector<std::string> lines;
    for (int32_t k = 0; k < 7; ++k) {
        const int32_t dayOfYear = Now.dayOfYear - k;
        if (dayOfYear < 1)
            break;  // the report never reaches into the previous year
        int32_t weekday = Now.weekday - k;
        if (weekday < 1)
            weekday += 7;

        out.Line();
        out.Line(UpperAscii(Locale.toString(today.addDays(-k), QLocale::LongFormat).toStdString()));
        out.Line();
        for (int32_t i = 0; i < Users.Count(); ++i) {
            zub::TZubUser& user = Users.GetItem(i);
            lines.clear();
            // A lookup that could not reach the network computer still lists what this
            // computer's registry holds, the other computers' last-known minutes among them.
            if (Lookup)
                Lookup(user, dayOfYear, weekday, lines);
            if (lines.empty())
                continue;
            std::vector<std::pair<std::string, int32_t>> computers;
            int32_t dayMinutes = 0;
            for (const std::string& line : lines) {
                std::string computer;
                const int32_t minutes = LineMinutes(line, computer);
                dayMinutes = zub::AddUsage(dayMinutes, minutes);
                computers.emplace_back(std::move(computer), minutes);
            }
            user.WeekTimeUsage = zub::AddUsage(user.WeekTimeUsage, dayMinutes);
            out.Line("  USER: " + Field(user.Username, 20) +
                     "   TIME USAGE: " + Field(zub::MinutesToStr(dayMinutes), 10));
            if (Prefs.RptTimeUsagePerComputer) {
                for (const auto& [computer, minutes] : computers)
                    out.Line("    Computer: " + Field(computer, 14) +
                             "   Time usage: " + Field(zub::MinutesToStr(minutes), 10));
                out.Line();
            }
        }
        if (!Prefs.RptTimeUsagePerComputer)
            out.Line();
        out.Line(kRule);
    }

    out.Line();
    out.Line("TOTAL TIME USAGE THIS WEEK");
    out.Line();
    for (int32_t i = 0; i < Users.Count(); ++i) {
        const zub::TZubUser& user = Users.GetItem(i);
        out.Line("  USER: " + Field(user.Username, 20) + "   TIME USAGE: " +
                 Field(zub::MinutesToStr(user.WeekTimeUsage), 10) + " AVERAGE PER DAY: " +
                 Field(zub::MinutesToStr(DailyAverage(user.WeekTimeUsage)), 10));
    }
    out.Line();
    out.Line(kRule);
    return std::move(out.Text());
}

std::string ReportFolder() {
    for (const char* name : {"TEMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return "/tmp";
}

std::string ReportFileName(const zub::LocalTime& Now) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "ZUB_Report_%04d%s%s_%s%s.txt", Now.year, Two(Now.month).c_str(),
                  Two(Now.day).c_str(), Two(Now.hour).c_str(), Two(Now.minute).c_str());
    return buf;
}

TReportWrite WriteReportFile(const std::string& Folder, const std::string& Name,
                             const std::string& Text, std::string& Path, std::string& Error,
                             const std::optional<TReportOwner>& Owner) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(Folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) {
        Error = ec ? ec.message() : "not a folder";
        return TReportWrite::NoFolder;
    }
    Path = (folder / Name).lexically_normal().string();

    // The new report goes to a file of its own, created exclusively (O_EXCL never follows a
    // symlink) with mode 0600, and then takes the final name by rename, which replaces whatever
    // entry has that name, a symlink included, without writing through it.
    std::string temp = (folder / ("." + Name + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        Error = Reason(errno);
        return TReportWrite::CannotCreate;
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    // Given away before it takes its name: under that name the report is never root's.
    if (Owner && ::fchown(fd, Owner->Uid, Owner->Gid) != 0) {
        Error = Reason(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return TReportWrite::CannotCreate;
    }

    // The first three lines are the header; a failure there means no report was created at all.
    size_t header = 0;
    for (int i = 0; i < 3 && header != std::string::npos; ++i) {
        header = Text.find("\r\n", header);
        if (header != std::string::npos)
            header += 2;
    }
    if (header == std::string::npos)
        header = Text.size();
    if (!WriteAll(fd, Text.data(), header)) {
        Error = Reason(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return TReportWrite::CannotCreate;
    }
    bool complete = WriteAll(fd, Text.data() + header, Text.size() - header);
    int writeError = complete ? 0 : errno;
    if (::close(fd) != 0 && complete) {
        complete = false;
        writeError = errno;
    }
    if (::rename(temp.c_str(), Path.c_str()) != 0) {
        Error = Reason(errno);
        ::unlink(temp.c_str());
        return TReportWrite::CannotCreate;
    }
    if (!complete) {
        Error = Reason(writeError);
        return TReportWrite::WriteFailed;
    }
    return TReportWrite::Written;
}

std::string RunUsageReport(QWidget* Parent, zub::TZubUsers& Users, const zub::TZubPrefs& Prefs,
                           const zub::Clock& Clock) {
    const zub::LocalTime now = Clock.Local();
    const std::string text = BuildUsageReport(Users, Prefs, now, StoredUsageLookup(Prefs));
    std::string path, error;
    const TReportWrite written =
        WriteReportFile(ReportFolder(), ReportFileName(now), text, path, error, OpenerOwner());
    switch (written) {
        case TReportWrite::NoFolder:
            MessageDlg(std::string("Could not find Windows temp folder."), TMsgDlgType::mtError,
                       TMsgDlgButtons::mbOK, Parent);
            return {};
        case TReportWrite::CannotCreate:
            MessageDlg(std::string("Could not create report file in Windows temp folder."),
                       TMsgDlgType::mtError, TMsgDlgButtons::mbOK, Parent);
            return {};
        case TReportWrite::WriteFailed:
            MessageDlg(error, TMsgDlgType::mtError, TMsgDlgButtons::mbOK, Parent);
            return path;
        case TReportWrite::Written:
            break;
    }
    ShellOpen(QUrl::fromLocalFile(QString::fromStdString(path)),
              WarnWhenNotOpened(Parent, "Cannot open report file."));
    return path;
}
