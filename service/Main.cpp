#include "service/Main.h"

#include <cstdlib>
#include <string>

#include "pipes/ZubMessage.h"
#include "platform/core/Environment.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/registry/HiveCopy.h"
#include "platform/servicectl/Notify.h"

namespace zub::service {

namespace {

std::chrono::milliseconds MillisecondsFrom(const char* name, std::chrono::milliseconds fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (*end != '\0' || value <= 0)
        return fallback;
    return std::chrono::milliseconds(value);
}

// Runs one stop step; whatever it throws ends that step only.
template <typename Step>
void StopStep(Step&& step) {
    try {
        step();
    } catch (...) {
    }
}

}  // namespace

TServiceOptions OptionsFromEnvironment() {
    TServiceOptions options;
    options.CheckInterval = MillisecondsFrom(kCheckIntervalVar, options.CheckInterval);
    options.RegisterPause = MillisecondsFrom(kRegisterPauseVar, options.RegisterPause);
    return options;
}

TZUBService::TZUBService(TServiceOptions Options, sessions::TerminalServices& Wts,
                         TMainLoop* MainLoop, PipeFactory MakePipe)
    : FOptions(Options), FWts(Wts), FMainLoop(MainLoop), FMakePipe(std::move(MakePipe)) {}

TZUBService::~TZUBService() {
    // A service object that is dropped without its stop still ends its threads first.
    FCheckThread.reset();
    registry::SetCopyFailureHandler({});
}

void TZUBService::Run() {
    ServiceStart();
    servicectl::NotifyReady();
    ServiceExecute();
    servicectl::NotifyStopping();
    ServiceStop();
}

void TZUBService::RequestStop() {
    FStopRequested.Set();
}

void TZUBService::ServiceStart() {
    // What a crash of an earlier run left half-written beside the hive would stay for good.
    registry::ClearHalfWrittenFiles();
    // Before anything of the service reads or writes it: a hive that other accounts could open
    // (and so lock) is made root's alone.
    const registry::Status secured = registry::SecureMachineHive();
    {
        std::lock_guard held(FLock);
        ReadPrefs(FPrefs);
        FUsers = std::make_unique<TZubUsers>();
        FUsers->OnCaseClash = [this](const std::string& Kept, const std::string& LeftOut) {
            FLog.WriteLog(llWarning, "User " + LeftOut +
                                         " is left out of time control: its name differs from "
                                         "that of user " +
                                         Kept + " only in letter case.");
        };
        FSessions = std::make_unique<TSessions>(FLock, *FUsers, FLog, FWts);
    }
    FPipeServer = FMakePipe ? FMakePipe() : nullptr;
    // Without its pipe the service still counts and enforces; only the notices do not travel.
    // Why the pipe fails is logged once the log is open: the report waits for the service
    // thread's next pump, which comes after the start.
    std::shared_ptr<dispatch::Dispatcher> serviceThread = dispatch::Dispatcher::Current();
    if (FPipeServer &&
        !FPipeServer->Start(
            [this](uint32_t pipe, const std::string& bytes) { PipeServerPipeMessage(pipe, bytes); },
            [this, serviceThread](const std::string& line) {
                serviceThread->PostCall([this, line] { FLog.WriteLogAndEventLog(llError, line); });
            })) {
        FPipeServer.reset();
    }
    FCheck = std::make_unique<TTimeCheck>(FLock, *FUsers, FPrefs, FLog, *this, *this);
    FCheckThread = std::make_unique<TCheckTimeLimitsThread>([this] { CheckTimeLimits(); },
                                                            FOptions.CheckInterval);
    FLog.Open();
    if (secured != registry::Status::Ok)
        FLog.WriteLogAndEventLog(llError, "Could not make the registry " + env::MachineHivePath() +
                                              " private to root: " + registry::StatusText(secured) +
                                              ".");
    registry::SetCopyFailureHandler(
        [this](const std::string& Line) { FLog.WriteLogAndEventLog(llError, Line); });
    // The desktop programs of the users read the copy from now on, also when nothing is saved.
    registry::PublishMachineHiveCopy(false);
}

bool TZUBService::WaitForStop(std::chrono::milliseconds Timeout) {
    return dispatch::WaitPumping(FStopRequested, dispatch::WakeMask::kAll, Timeout);
}

bool TZUBService::RegisterSessionNotification() {
    if (!FMainLoop)
        return false;
    auto notifications = FWts.RegisterSessionNotification(
        [this](uint32_t id, int32_t event) { SessionChange(id, event); });
    return notifications && FMainLoop->Attach(std::move(notifications));
}

void TZUBService::ServiceExecute() {
    for (int attempt = 0; attempt < FOptions.RegisterTries; ++attempt) {
        if (FStopRequested.IsSet())
            return;
        FSessionNotifyRegistered = RegisterSessionNotification();
        if (FSessionNotifyRegistered) {
            FLog.WriteLog(llDebug, "Registered for session change notifications (attempt #" +
                                       std::to_string(attempt) + ").");
            break;
        }
        // A stop request cuts the tries short; pipe events are handled while waiting.
        if (WaitForStop(FOptions.RegisterPause))
            return;
    }
    FCheck->LoadAtStart();
    FSessions->SimulateLogon();
    while (!WaitForStop(kLoopBound))
        FlushLineBudget();
}

void TZUBService::ServiceStop() {
    // The check thread goes first: it uses everything else, and a running forced logoff is
    // waited for.
    StopStep([&] {
        FCheckThread.reset();
        FCheck.reset();
    });
    StopStep([&] {
        if (FSessionNotifyRegistered && FMainLoop)
            FMainLoop->Detach();
        FSessionNotifyRegistered = false;
    });
    StopStep([&] {
        if (FPipeServer)
            FPipeServer->Stop();
        FPipeServer.reset();
        std::lock_guard held(FLock);
        FSessions.reset();
        FUsers.reset();
    });
    // No client can add to the counts any more: those of the periods still running would be
    // lost with the service.
    StopStep([&] {
        std::lock_guard held(FLock);
        for (const std::string& line : FLineBudget.FlushAll())
            FLog.WriteLog(llWarning, line);
    });
    registry::SetCopyFailureHandler({});
}

void TZUBService::PipeServerPipeMessage(uint32_t Pipe, const std::string& Bytes) {
    if (Bytes.empty())
        return;
    ProcessPipeMessage(Bytes, FPipeServer ? FPipeServer->ClientUid(Pipe) : std::nullopt);
}

void TZUBService::ProcessPipeMessage(const std::string& Text, std::optional<uid_t> ClientUid) {
    TZubMessage message;
    StrToZubMessage(Text, message);
    if (message.Code != MsgCodeReset) {
        WarnClient(ClientUid, "Unknown message type received.");
        return;
    }
    // Only the manager, run by an administrator, may make the service reload.
    if (!ClientUid || *ClientUid != 0) {
        WarnClient(ClientUid, "Reset request from a client without administrator rights ignored.");
        return;
    }
    {
        std::lock_guard held(FLock);
        FLog.WriteLog(llInfo,
                      "Reset service signal received. Updating preferences and user data...");
        ReadPrefs(FPrefs);
        if (FUsers &&
            !FUsers->ReloadFromRegistry(FPrefs.UseRemoteRegistry, FPrefs.RemoteRegistry)) {
            FLog.WriteLog(llError, FPrefs.UseRemoteRegistry
                                       ? "Could not read user administration from the remote "
                                         "registry."
                                       : "Could not read user administration from the local "
                                         "registry.");
        }
        // The agents reload from the copy: it must hold what made the manager ask, also an
        // edit that another program made to the hive.
        registry::PublishMachineHiveCopy(true);
    }
    SendToAllClients(ZubMessageText(MsgCodeReload, "All"));
}

void TZUBService::WarnClient(std::optional<uid_t> ClientUid, const std::string& Text) {
    std::lock_guard held(FLock);
    for (const std::string& line : FLineBudget.Take(ClientUid, Text, CurrentClock().Now()))
        FLog.WriteLog(llWarning, line);
}

void TZUBService::FlushLineBudget() {
    std::lock_guard held(FLock);
    for (const std::string& line : FLineBudget.Flush(CurrentClock().Now()))
        FLog.WriteLog(llWarning, line);
}

void TZUBService::SendToAllClients(const std::string& Text) {
    if (FPipeServer)
        FPipeServer->SendToAllClients(Text);
}

void TZUBService::CheckTimeLimits() {
    if (FCheck)
        FCheck->CheckTimeLimits();
}

void TZUBService::SessionChange(uint32_t SessionID, int32_t Event) {
    TSessions* table = nullptr;
    {
        std::lock_guard held(FLock);
        table = FSessions.get();
    }
    // The table is freed only after the main thread has given the notifications back, so it
    // outlives every call that found it here.
    if (table)
        table->SessionChange(SessionID, Event);
}

std::vector<uint32_t> TZUBService::FindSessionsOf(const std::string& Username) {
    std::lock_guard held(FLock);
    return FSessions ? FSessions->SessionsOf(Username) : std::vector<uint32_t>();
}

bool TZUBService::LogoffSession(uint32_t SessionID) {
    return FWts.LogoffSession(SessionID);
}

}  // namespace zub::service
