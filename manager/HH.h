#pragma once

// Opening documents in the desktop's own programs: the help pages in the default browser, the
// report and the service log in the default viewer (xdg-open through QDesktopServices). The help
// runs in a browser of its own, so it stays usable while a modal dialog of the manager is up.
// Tests replace the desktop through TShellOpenRecorder.

#include <QString>
#include <QUrl>
#include <vector>

class QWidget;

// The help's start page, the one the help command opens.
inline constexpr char HtmlHelpFileName[] = "ZUBHelp.html";

// The environment variable that points the manager at another help folder (tests, relocated
// installs).
inline constexpr char HelpDirVar[] = "ZUB_HELP_DIR";

// Hands Url to the desktop's default program for it. True when the desktop accepted it.
bool ShellOpen(const QUrl& Url);

// The folder that holds the help pages: $ZUB_HELP_DIR when set and not empty; else the help folder
// beside the program (../share/zub/help from the program's folder, which holds both installed and
// in the build tree); else the installed folder the build was configured for.
QString HelpFolder();

// The full path of the help's start page in HelpFolder().
QString HelpFilePath();

// Shows the help's start page in the default browser. A missing page gives the warning "The help
// file '<name>' could not be found.", a desktop that refuses it "... could not be opened.".
void ShowHelp(QWidget* Parent = nullptr);

// While one exists, ShellOpen opens nothing: it records the URL and returns the next queued result
// (true when none is queued). Main thread only; one at a time.
class TShellOpenRecorder {
  public:
    TShellOpenRecorder();
    ~TShellOpenRecorder();
    TShellOpenRecorder(const TShellOpenRecorder&) = delete;
    TShellOpenRecorder& operator=(const TShellOpenRecorder&) = delete;

    void Answer(bool Result);
    const std::vector<QUrl>& Opened() const { return opened_; }

  private:
    friend bool ShellOpen(const QUrl&);
    std::vector<QUrl> opened_;
    std::vector<bool> answers_;
};
