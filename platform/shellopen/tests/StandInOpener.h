#pragma once

// A stand-in for xdg-open: a shell script in a folder that every account can search, which
// records each run (its account, groups, environment, working folder, argument, signal state and
// descriptors) and then succeeds, fails with exit 4, hangs or ends by a signal, as told.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/Deadlines.h"
#include "testsupport/TempDir.h"

namespace zub::test {

// The unprivileged account of Debian, which the tests run as root open documents as.
inline constexpr uid_t kNobody = 65534;

// A socket file at path, as a session bus leaves one in its runtime folder; the descriptor, or -1.
inline int BindUnixSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A fresh temp folder that every account can search and read: below /tmp every folder on the
// way is searchable by others, whatever TMPDIR says.
inline std::unique_ptr<TempDir> MakeSharedTempDir() {
    ScopedEnv tmp("TMPDIR", "/tmp");
    auto dir = std::make_unique<TempDir>();
    ::chmod(dir->Path().c_str(), 0755);
    return dir;
}

class StandInOpener {
  public:
    enum class Mode { Succeed, Fail, Hang, Signal };

    // A descriptor the stand-in reports as inherited when it is open in the stand-in.
    static constexpr int kProbeFd = 200;

    // The name of a variable that the stand-in reports; "<unset>" when it does not reach it.
    static constexpr const char* kMarkerVar = "ZUB_SHELLOPEN_MARKER";

    // One run of the stand-in: "key=value" lines (see the script).
    struct Run {
        std::map<std::string, std::string> values;
        const std::string& operator[](const std::string& key) const {
            static const std::string none = "<missing>";
            const auto found = values.find(key);
            return found == values.end() ? none : found->second;
        }
        // A mask of /proc/<pid>/status (SigBlk, SigIgn) as bits.
        uint64_t Mask(const std::string& key) const {
            return std::stoull((*this)[key], nullptr, 16);
        }
    };

    StandInOpener() : dir_(MakeSharedTempDir()) {
        SetMode(Mode::Succeed);
        std::ofstream(Runs_()).close();
        ::chmod(Runs_().c_str(), 0666);
        std::ofstream(Script()) << ScriptText();
        ::chmod(Script().c_str(), 0755);
    }

    ~StandInOpener() { KillHung(); }
    StandInOpener(const StandInOpener&) = delete;
    StandInOpener& operator=(const StandInOpener&) = delete;

    // The folder of the stand-in, searchable by every account; tests may keep other files here.
    const std::string& Folder() const { return dir_->Path(); }
    std::string File(const std::string& name) const { return dir_->File(name); }
    std::string Script() const { return File("xdg-open"); }

    // A PATH with the stand-in's folder first.
    std::string PathVar() const {
        const char* path = std::getenv("PATH");
        return Folder() + ":" + (path ? path : "/usr/bin:/bin");
    }

    void SetMode(Mode mode) {
        const char* word = mode == Mode::Fail     ? "fail"
                           : mode == Mode::Hang   ? "hang"
                           : mode == Mode::Signal ? "signal"
                                                  : "succeed";
        std::ofstream(File("mode")) << word << "\n";
        ::chmod(File("mode").c_str(), 0644);
    }

    // The complete runs recorded so far.
    std::vector<Run> Runs() const {
        std::ifstream in(Runs_());
        std::vector<Run> runs;
        Run run;
        for (std::string line; std::getline(in, line);) {
            if (line == "end") {
                runs.push_back(std::move(run));
                run = {};
                continue;
            }
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                run.values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return runs;
    }

    // Waits until count runs are recorded; false at the deadline.
    bool WaitForRuns(size_t count) const {
        const auto until = std::chrono::steady_clock::now() + kWaitDeadline;
        while (Runs().size() < count) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Ends the runs that hang (the stand-in's own processes, by their pids), once each.
    void KillHung() {
        for (const Run& run : Runs()) {
            if (run["mode"] != "hang")
                continue;
            const pid_t pid = std::stoi(run["pid"]);
            if (killed_.insert(pid).second)
                ::kill(pid, SIGKILL);
        }
    }

  private:
    std::string Runs_() const { return File("runs"); }

    std::string ScriptText() const {
        std::ostringstream s;
        // bash, not dash: dash clears the signal mask it inherits, which would hide a mask the
        // opener failed to reset.
        s << "#!/bin/bash\n"
          << "dir='" << Folder() << "'\n"
          << "mode=$(cat \"$dir/mode\")\n"
          << "record=$(\n"
          << "  echo \"mode=$mode\"\n"
          << "  echo \"pid=$$\"\n"
          << "  echo \"uid=$(id -u)\"\n"
          << "  echo \"groups=$(id -G)\"\n"
          << "  echo \"home=${HOME-<unset>}\"\n"
          << "  echo \"display=${DISPLAY-<unset>}\"\n"
          << "  echo \"runtime=${XDG_RUNTIME_DIR-<unset>}\"\n"
          << "  echo \"bus=${DBUS_SESSION_BUS_ADDRESS-<unset>}\"\n"
          << "  echo \"marker=${" << kMarkerVar << "-<unset>}\"\n"
          << "  echo \"cwd=$(pwd)\"\n"
          << "  echo \"argc=$#\"\n"
          << "  echo \"arg=$1\"\n"
          << "  echo \"content=$(head -c 3 \"$1\" 2>/dev/null)\"\n"
          << "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
          << "  echo \"session=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
          << "  if [ -e /proc/$$/fd/" << kProbeFd << " ]; then echo probe=open; "
          << "else echo probe=closed; fi\n"
          << "  sed -n 's/^\\(SigBlk\\|SigIgn\\):[[:space:]]*/\\1=/p' /proc/self/status\n"
          << "  echo end\n"
          << ")\n"
          // One write, so that runs at the same time do not mix their lines.
          << "printf '%s\\n' \"$record\" >> \"$dir/runs\"\n"
          << "case \"$mode\" in\n"
          << "  fail) exit 4 ;;\n"
          << "  hang) exec sleep 600 ;;\n"
          << "  signal) kill -TERM $$ ;;\n"
          << "esac\n"
          << "exit 0\n";
        return s.str();
    }

    std::unique_ptr<TempDir> dir_;
    std::set<pid_t> killed_;
};

}  // namespace zub::test
