#pragma once

// The service object: everything the time-limit service works with, its start, its run and its
// stop, and its side of the pipe protocol.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sessions/TerminalServices.h"
#include "platform/sync/Event.h"
#include "service/CheckTimeLimitsThread.h"
#include "service/LineBudget.h"
#include "service/MainLoop.h"
#include "service/ServiceLog.h"
#include "service/ServicePipe.h"
#include "service/Sessions.h"
#include "service/TimeCheck.h"
#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"

namespace zub::service {

inline constexpr const char* kServiceName = "ZUBService";
inline constexpr const char* kServiceDisplayName = "ZUB Service";

inline constexpr int kRegisterTries = 61;
inline constexpr std::chrono::milliseconds kRegisterPause{5000};
inline constexpr std::chrono::milliseconds kLoopBound{1000};

// For tests only: shorten the check interval and the pause between two registration tries, in
// milliseconds. The installed service never has them set and runs with the values above.
inline constexpr const char* kCheckIntervalVar = "ZUB_CHECK_INTERVAL_MS";
inline constexpr const char* kRegisterPauseVar = "ZUB_REGISTER_PAUSE_MS";

struct TServiceOptions {
    std::chrono::milliseconds CheckInterval = kCheckInterval;
    std::chrono::milliseconds RegisterPause = kRegisterPause;
    int RegisterTries = kRegisterTries;
};

// The shipped options, with the test variables applied when they hold a positive number.
TServiceOptions OptionsFromEnvironment();

class TZUBService : public TNoticeSender, public TSessionLogoff {
  public:
    // MainLoop (may be null: no session notifications) is the main thread's, which drives the
    // registration; MakePipe makes the pipe server in the service thread at start.
    TZUBService(TServiceOptions Options, sessions::TerminalServices& Wts, TMainLoop* MainLoop,
                PipeFactory MakePipe);
    ~TZUBService() override;
    TZUBService(const TZUBService&) = delete;
    TZUBService& operator=(const TZUBService&) = delete;

    // The service thread's whole work: start, READY to systemd, the run until a stop request,
    // STOPPING, the stop.
    void Run();
    // From any thread, at any time: the stop request. Never lost; acted on by the service thread.
    void RequestStop();

    void ServiceStart();
    // The registration tries, the loads at start and the service loop; returns at a stop request.
    void ServiceExecute();
    void ServiceStop();

    // A message of a client, in the service thread.
    void PipeServerPipeMessage(uint32_t Pipe, const std::string& Bytes);
    // Acts on one message text of a client of ClientUid (nullopt: the client is gone); the reset
    // request only when it comes from an administrator (uid 0).
    void ProcessPipeMessage(const std::string& Text, std::optional<uid_t> ClientUid);
    void SendToAllClients(const std::string& Text) override;

    void CheckTimeLimits();
    // A session change, in the main thread.
    void SessionChange(uint32_t SessionID, int32_t Event);

    // For tests: the lock, and what it guards.
    std::recursive_mutex& Lock() { return FLock; }
    TZubUsers* Users() { return FUsers.get(); }
    const TZubPrefs& Prefs() const { return FPrefs; }
    bool SessionNotifyRegistered() const { return FSessionNotifyRegistered; }

    std::vector<uint32_t> FindSessionsOf(const std::string& Username) override;
    bool LogoffSession(uint32_t SessionID) override;

  private:
    // One registration try; true when the main thread drives the notifications now.
    bool RegisterSessionNotification();
    // Waits up to Timeout, handling pipe events as they come; true at a stop request.
    bool WaitForStop(std::chrono::milliseconds Timeout);
    // A warning caused by a client, within that client's budget of lines.
    void WarnClient(std::optional<uid_t> ClientUid, const std::string& Text);
    // Writes the counts of the budget periods that have ended.
    void FlushLineBudget();

    const TServiceOptions FOptions;
    sessions::TerminalServices& FWts;
    TMainLoop* const FMainLoop;
    const PipeFactory FMakePipe;

    // Guards the users and their records, the session table, the preferences, the log and the
    // clients' budget of log lines.
    std::recursive_mutex FLock;
    std::unique_ptr<TZubUsers> FUsers;
    std::unique_ptr<TSessions> FSessions;
    std::unique_ptr<TServicePipe> FPipeServer;
    std::unique_ptr<TTimeCheck> FCheck;
    std::unique_ptr<TCheckTimeLimitsThread> FCheckThread;
    TZubPrefs FPrefs;
    ServiceLog FLog{FLock, FPrefs};
    TLineBudget FLineBudget;
    std::atomic<bool> FSessionNotifyRegistered{false};
    sync::Event FStopRequested{sync::Event::Kind::kManualReset};
};

// The program as the service: the main thread runs the main loop (session events), a control
// thread turns SIGTERM and SIGINT into the stop request, the service thread runs the service.
// Call with the stop signals blocked (servicectl::BlockStopSignals). Returns the exit code.
int RunAsService(const TServiceOptions& Options);

}  // namespace zub::service
