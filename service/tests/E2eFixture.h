#pragma once

// The real ZUBsvc process on stores, log and pipe folder in a temp folder, a private system bus
// with the logind double, shortened intervals, and real pipe clients in the test's thread.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pipes/PipeClient.h"
#include "pipes/PipeStreams.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/registry/Registry.h"
#include "service/AccountsFile.h"
#include "service/Main.h"
#include "service/StartClock.h"
#include "service/tests/LogReader.h"
#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"
#include "testsupport/Deadlines.h"
#include "testsupport/LogindBus.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace zub::service::test {

using namespace std::chrono_literals;

// Pumps the calling thread's dispatcher until done holds; false after timeout.
inline bool PumpFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = zub::test::kWaitDeadline) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        dispatch::MsgWait(nullptr, dispatch::WakeMask::kAll, 10ms);
        dispatch::Pump();
    }
    return true;
}

// A pipe client of the test's thread that keeps every text it receives.
class Client {
  public:
    Client() {
        pipe_.SetPipeName(ServicePipeName);
        pipe_.OnPipeMessage = [this](TObject*, uint32_t, TStream& stream) {
            stream.SetPosition(0);
            received.push_back(stream.ReadString());
        };
    }
    // Retries while the service has not made its pipe yet.
    bool Connect() {
        return PumpFor([&] { return pipe_.Connect(1000); });
    }
    bool Send(const std::string& text) {
        return pipe_.Write(text.data(), static_cast<int64_t>(text.size()));
    }
    bool Connected() const { return pipe_.IsConnected(); }
    bool Has(const std::string& text) const {
        return std::find(received.begin(), received.end(), text) != received.end();
    }
    size_t Count(const std::string& text) const {
        return std::count(received.begin(), received.end(), text);
    }
    TPipeClient& Pipe() { return pipe_; }

    std::vector<std::string> received;

  private:
    TPipeClient pipe_;
};

class E2e : public ::testing::Test {
  protected:
    static constexpr uid_t kKidUid = 1500;

    E2e() {
        // An ordinary user must reach the pipe folder inside.
        chmod(dir_.Path().c_str(), 0755);
        std::ofstream(dir_.File("passwd")) << "kid:x:1500:1500::/nonexistent:/bin/sh\n"
                                           << "mum:x:1501:1501::/nonexistent:/bin/sh\n";
    }
    ~E2e() override { Kill(); }

    // Stores the kid's settings: allowed all day, limit minutes every day, under control.
    static void StoreKid(int limit, bool debugLogging = false) {
        TZubUser kid;
        kid.Username = "kid";
        kid.ZubControl = true;
        for (int day = 1; day <= 7; ++day) {
            kid.AllowBegin(day) = 0;
            kid.AllowEnd(day) = 24;
            kid.TimeLimit(day) = limit;
        }
        ASSERT_TRUE(kid.SaveToRegistry(false, "", true, false, false));
        TZubPrefs prefs;
        prefs.UseDebugLogging = debugLogging;
        ASSERT_TRUE(WritePrefs(prefs));
    }

    std::string Program() const {
        const char* dir = std::getenv("ZUB_HELPER_DIR");
        return std::string(dir ? dir : ".") + "/ZUBsvc";
    }

    // Runs the program with args and waits for it; its stdout in out.
    int RunProgram(const std::vector<std::string>& args, std::string& out) {
        std::string outFile = dir_.File("out.txt");
        pid_t pid = Spawn(args, outFile);
        int status = Wait(pid, zub::test::kWaitDeadline);
        std::ifstream in(outFile);
        out.assign(std::istreambuf_iterator<char>(in), {});
        return status;
    }

    void StartService() {
        ASSERT_EQ(service_, -1);
        service_ = Spawn({}, dir_.File("service.out"));
    }

    // SIGTERM, then the exit status; -1 when it did not end within the timeout.
    int Terminate(std::chrono::milliseconds timeout = zub::test::kWaitDeadline) {
        if (service_ < 0)
            return -1;
        kill(service_, SIGTERM);
        int status = Wait(service_, timeout);
        if (status != -1)
            service_ = -1;
        return status;
    }

    void Kill() {
        if (service_ < 0)
            return;
        kill(service_, SIGKILL);
        waitpid(service_, nullptr, 0);
        service_ = -1;
    }

    zub::test::TempDir dir_;
    zub::test::ScopedStores stores_{dir_};
    zub::test::ScopedEnv programFiles_{"PROGRAMFILES", dir_.Path()};
    zub::test::ScopedEnv passwd_{kPasswdFileVar, dir_.File("passwd")};
    // A check may come before the main thread has handled logind's news of the check before (a
    // forced logoff's end): under the sanitizers the main thread is as much slower as the waits.
    zub::test::ScopedEnv checkInterval_{kCheckIntervalVar,
                                        std::to_string(300 * zub::test::kDeadlineScale)};
    zub::test::ScopedEnv registerPause_{kRegisterPauseVar, "50"};
    zub::test::ScopedEnv notify_{"NOTIFY_SOCKET", ""};
    // Noon of a fixed Wednesday: no full hour and no midnight falls inside a test, whenever it
    // runs.
    zub::test::ScopedEnv clockStart_{kClockStartVar, "2030-01-09 12:00:00"};
    LogReader log{dir_.Path() + "/ZUB/ZUBevents.log"};
    pid_t service_ = -1;

  private:
    pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile) {
        std::vector<std::string> argv{Program()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    static int Wait(pid_t pid, std::chrono::milliseconds timeout) {
        auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (std::chrono::steady_clock::now() > until)
                return -1;
            std::this_thread::sleep_for(10ms);
        }
    }
};

}  // namespace zub::service::test
