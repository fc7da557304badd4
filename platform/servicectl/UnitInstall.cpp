/*
 * Writes and removes the service's systemd unit file and runs systemctl around it. InstallService
 * checks the program path, writes the text from UnitFileText as a new file, then reloads and
 * enables the unit when a Systemctl is given; it deletes the file again if either step fails.
 * UninstallService checks that the file exists, stops and disables the unit, removes the file and
 * reloads. RunInstallSwitch picks one of the two and passes a real Systemctl only when the unit
 * folder resolves to the system's default folder, so any other folder gets the file only.
 */
#include "platform/servicectl/UnitInstall.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/core/Environment.h"

extern char** environ;

namespace zub::servicectl {

namespace {

class RealSystemctl : public Systemctl {
  public:
    // Builds a null-terminated argv with "systemctl" first. posix_spawnp takes char* entries, so
    // args is copied into strings that live until the child has been waited for.
    bool Run(const std::vector<std::string>& args) override {
        std::vector<char*> argv;
        std::string program = "systemctl";
        argv.push_back(program.data());
        std::vector<std::string> copies(args);
        for (auto& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ) != 0)
            return false;
        int status = 0;
        // waitpid is retried when a signal interrupts it. Any other failure leaves the child's
        // status unknown and is reported as failure.
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return false;
        }
        // A child killed by a signal counts as failure, as does any nonzero exit code.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// systemd reads "%" as a specifier and splits ExecStart at blanks: quote and escape the path.
std::string ExecStartArgument(const std::string& path) {
    if (path.find_first_of(" \t\"\\%'") == std::string::npos)
        return path;
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '%') {
            quoted += "%%";
        } else {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string UnitPath(const UnitSettings& settings, const std::string& unitDir) {
    return (std::filesystem::path(unitDir) / (settings.name + ".service")).string();
}

std::string ErrorText(int error) {
    return std::system_category().message(error);
}

// For description D this builds: Service "D" failed to install with error: "reason".
Outcome Failed(const UnitSettings& settings, const char* what, const std::string& reason) {
    return {false, "Service \"" + settings.description + "\" failed to " + what +
                       " with error: \"" + reason + "\""};
}

// Writes the whole file, or nothing: a unit that exists already is an error.
int WriteNewFile(const std::string& path, const std::string& text) {
    // O_EXCL makes an existing unit fail with EEXIST, and O_NOFOLLOW makes open fail when the last
    // part of the path is a symlink. Returns 0 on success or the errno of the step that failed.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return errno;
    // The umask narrows the mode of open; systemd and every reader need the unit readable.
    if (fchmod(fd, 0644) != 0) {
        int error = errno;
        close(fd);
        unlink(path.c_str());
        return error;
    }
    // write may store fewer bytes than asked, so the loop runs until all of text is written and
    // retries on EINTR. On any other error it deletes the partial file, so no half-written unit
    // stays behind.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            close(fd);
            unlink(path.c_str());
            return error;
        }
        done += static_cast<size_t>(n);
    }
    // fsync comes before close, so success means the text was flushed to disk. If either call
    // fails, the file is removed and that errno is returned.
    if (fsync(fd) != 0 || close(fd) != 0) {
        int error = errno;
        unlink(path.c_str());
        return error;
    }
    return 0;
}

bool IsSystemUnitDir(const std::string& dir) {
    std::error_code ec;
    // weakly_canonical resolves symlinks and dot segments, so another spelling of the system
    // folder still matches. A folder that cannot be resolved counts as not the system's, and
    // systemctl is then skipped.
    auto own = std::filesystem::weakly_canonical(dir, ec);
    if (ec)
        return false;
    auto system = std::filesystem::weakly_canonical(env::kDefaultUnitDir, ec);
    return !ec && own == system;
}

}  // namespace

std::unique_ptr<Systemctl> MakeSystemctl() {
    return std::make_unique<RealSystemctl>();
}

// The description goes in verbatim, while ExecStart goes through ExecStartArgument. RestartSec and
// LimitNOFILE come from the header constants, giving RestartSec=5 and LimitNOFILE=65536.
std::string UnitFileText(const UnitSettings& settings) {
    return "[Unit]\n"
           "Description=" +
           settings.description +
           "\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" +
           ExecStartArgument(settings.execPath) +
           "\n"
           "User=root\n"
           "Restart=on-failure\n"
           "RestartSec=" +
           std::to_string(kUnitRestartSeconds) +
           "\n"
           "LimitNOFILE=" +
           std::to_string(kUnitOpenFileLimit) +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

std::string OwnExecutablePath() {
    std::error_code ec;
    // /proc/self/exe is a symlink to the running binary. Any read error gives an empty string,
    // which InstallService rejects.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

Outcome InstallService(const UnitSettings& settings, const std::string& unitDir,
                       Systemctl* systemctl) {
    // ExecStart needs an absolute path. An empty execPath, for example when OwnExecutablePath
    // failed, is rejected here before any file is written.
    if (settings.execPath.empty() || settings.execPath[0] != '/')
        return Failed(settings, "install", "The program's own path is unknown.");
    std::string path = UnitPath(settings, unitDir);
    // EEXIST gets its own message. Any other errno goes through ErrorText; a missing unitDir, for
    // example, gives ENOENT and the system's "No such file or directory".
    if (int error = WriteNewFile(path, UnitFileText(settings)); error != 0)
        return Failed(settings, "install",
                      error == EEXIST ? "The service is already installed." : ErrorText(error));
    if (systemctl) {
        std::string unit = settings.name + ".service";
        // Because of the short-circuit, enable runs only after daemon-reload succeeded. If either
        // fails, the file is unlinked and systemd is reloaded once more so it forgets the unit;
        // the result of that second reload is ignored.
        if (!systemctl->Run({"daemon-reload"}) || !systemctl->Run({"enable", unit})) {
            unlink(path.c_str());
            systemctl->Run({"daemon-reload"});
            return Failed(settings, "install", "systemctl could not enable " + unit + ".");
        }
    }
    return {true, "Service installed successfully"};
}

Outcome UninstallService(const UnitSettings& settings, const std::string& unitDir,
                         Systemctl* systemctl) {
    std::string path = UnitPath(settings, unitDir);
    // F_OK tests only that the file exists. ENOENT means the service is not installed; any other
    // errno is reported as its text.
    if (access(path.c_str(), F_OK) != 0)
        return Failed(settings, "uninstall",
                      errno == ENOENT ? "The service is not installed." : ErrorText(errno));
    std::string unit = settings.name + ".service";
    if (systemctl) {
        // A unit that is not running cannot be stopped; that is no reason to keep it.
        systemctl->Run({"stop", unit});
        // A failed disable ends the uninstall with the file still in place.
        if (!systemctl->Run({"disable", unit}))
            return Failed(settings, "uninstall", "systemctl could not disable " + unit + ".");
    }
    // An unlink failure is reported after the unit has already been stopped and disabled.
    if (unlink(path.c_str()) != 0)
        return Failed(settings, "uninstall", ErrorText(errno));
    // Reloads so that systemd drops the removed unit; the result is ignored.
    if (systemctl)
        systemctl->Run({"daemon-reload"});
    return {true, "Service uninstalled successfully"};
}

int RunInstallSwitch(bool install, bool silent, const UnitSettings& settings, std::ostream& out,
                     std::ostream& err) {
    std::string dir = env::UnitDir();
    std::unique_ptr<Systemctl> systemctl;
    // Outside the system folder the pointer stays null, so install and uninstall touch only the
    // file.
    if (IsSystemUnitDir(dir))
        systemctl = MakeSystemctl();
    Outcome outcome = install ? InstallService(settings, dir, systemctl.get())
                              : UninstallService(settings, dir, systemctl.get());
    // silent suppresses both streams; the exit code of 0 or 1 still carries the outcome.
    if (!silent)
        (outcome.ok ? out : err) << outcome.message << std::endl;
    return outcome.ok ? 0 : 1;
}

}  // namespace zub::servicectl
