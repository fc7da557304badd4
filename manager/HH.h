#pragma once

// Opening documents in the desktop's own programs: the help pages in the default browser, the
// report and the service log in the default viewer, through xdg-open run as the account that
// started the manager (never as root). The help runs in a browser of its own, so it stays usable
// while a modal dialog of the manager is up. Tests replace the desktop through TShellOpenRecorder.

#include <QString>
#include <QUrl>
#include <functional>
#include <vector>

class QWidget;

// The help's start page, the one the help command opens.
inline constexpr char HtmlHelpFileName[] = "ZUBHelp.html";

// The environment variable that points the manager at another help folder (tests, relocated
// installs).
inline constexpr char HelpDirVar[] = "ZUB_HELP_DIR";

// Runs in the main thread when a document could not be opened.
using TShellOpenFailed = std::function<void()>;

// Hands Url to the default program for it without waiting. The opener's exit is watched from the
// event loop for a few seconds; when it fails, or cannot even start (then at once), OnFailed runs.
void ShellOpen(const QUrl& Url, TShellOpenFailed OnFailed = {});

// The usual answer to a failed opening: the warning Text over Window, or over no parent when
// Window is gone by then.
TShellOpenFailed WarnWhenNotOpened(QWidget* Window, const QString& Text);

// How many openers are still watched (tests wait until none is).
int PendingShellOpens();

// The folder that holds the help pages: $ZUB_HELP_DIR when set and not empty; else the help folder
// beside the program (../share/zub/help from the program's folder, which holds both installed, in
// whatever prefix, and in the build tree).
QString HelpFolder();

// The full path of the help's start page in HelpFolder().
QString HelpFilePath();

// Shows the help's start page in the default browser. A missing page gives the warning "The help
// file '<name>' could not be found.", a desktop that refuses it "... could not be opened.".
void ShowHelp(QWidget* Parent = nullptr);

// While one exists, ShellOpen opens nothing: it records the URL and takes the next queued result
// (success when none is queued); a failure runs OnFailed at once. Main thread only; one at a time.
class TShellOpenRecorder {
  public:
    TShellOpenRecorder();
    ~TShellOpenRecorder();
    TShellOpenRecorder(const TShellOpenRecorder&) = delete;
    TShellOpenRecorder& operator=(const TShellOpenRecorder&) = delete;

    void Answer(bool Result);
    const std::vector<QUrl>& Opened() const { return opened_; }

  private:
    friend void ShellOpen(const QUrl&, TShellOpenFailed);
    std::vector<QUrl> opened_;
    std::vector<bool> answers_;
};
