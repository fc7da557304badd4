#pragma once

// A private system bus with the logind test double (python-dbusmock's logind template) on it.
//
// The fixture starts its own dbus-daemon, points DBUS_SYSTEM_BUS_ADDRESS at it for its lifetime
// and runs the mock there. The mock's TerminateSession ends the session as logind would (the
// object goes, SessionRemoved is emitted), KillSession has logind's signature (ssi), and
// GetSession fails for an unknown id. Both processes die with the thread that made the fixture,
// even when the test crashes; make it on the test's main thread.
//
// Helpers throw std::runtime_error when the mock cannot be driven.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sessions/TerminalServices.h"
#include "testsupport/Deadlines.h"
#include "testsupport/TempDir.h"

namespace zub::test {

class LogindBus {
  public:
    // Open: anyone may own any name and call anything. Stock: the distribution's own system bus
    // policy (/usr/share/dbus-1/system.conf and its system.d folder), where only root may own
    // logind's name or call its methods, and any account may send signals to any connection.
    enum class Policy { Open, Stock };

    // Without startLogind the bus runs with nobody on it: a machine without logind.
    explicit LogindBus(bool startLogind = true, Policy policy = Policy::Open);
    explicit LogindBus(Policy policy) : LogindBus(true, policy) {}
    ~LogindBus();
    LogindBus(const LogindBus&) = delete;
    LogindBus& operator=(const LogindBus&) = delete;

    const std::string& Address() const { return address_; }
    pid_t DaemonPid() const { return daemon_; }
    pid_t MockPid() const { return mock_; }

    // Adds a session object; like logind's own, this emits nothing (see EmitSessionNew).
    void AddSession(const std::string& id, uint32_t uid, const std::string& user, bool active,
                    const std::string& sessionClass = "user");
    void EmitSessionNew(const std::string& id);
    void EmitSessionRemoved(const std::string& id);
    // Removes the session object and emits SessionRemoved: a logoff as logind shows it.
    void EndSession(const std::string& id);
    // Sets the session's Active, which emits PropertiesChanged.
    void SetActive(const std::string& id, bool active);
    // logind's PropertiesChanged of Active with a value the session does not have.
    void EmitActiveChanged(const std::string& id, bool active);
    // Locks or unlocks the session: LockedHint changes and Lock or Unlock is emitted.
    void SetLocked(const std::string& id, bool locked);
    bool HasSession(const std::string& id);

    // Whether TerminateSession ends the session (the default) or only records the call.
    void SetTerminateEnds(bool ends);
    // The signal with which KillSession ends the session; 0 (the default): it never does.
    void SetKillEndsOn(int signal);

    // Ends logind and starts it again, as a restart of logind would, with a new unique name. The
    // new logind has no sessions but those that sessions adds (AddSession and the like reach it
    // there) before it takes logind's name, so nobody sees the new owner without them.
    void RestartLogind(const std::function<void()>& sessions = {});
    // From now until the next start, ListSessions fails, as it does while logind cannot answer.
    void FailListSessions();

    // The calls of a method of logind's manager so far, each as its arguments joined by blanks.
    std::vector<std::string> MethodCalls(const std::string& method);
    // The queries logind has been asked since its last start, in order, as the mock logs them:
    // "ListSessions", "GetSession <id>" and "Get <path> <interface>.<property>". GetAll is left
    // out, as the mock answers each Get with a GetAll of its own, which it logs as well; a lookup
    // shows by its GetSession. The mock's ListSessions logs a Get of each session's User, Name
    // and Seat of its own after it.
    std::vector<std::string> Queries() const;

    // logind's signals as any local user can send them: from a bus connection of its own, under
    // its own name, not logind's.
    void EmitForeignSessionRemoved(const std::string& id);
    void EmitForeignActiveChanged(const std::string& id, bool active);

  private:
    void WriteConfig(const std::string& path, Policy policy) const;
    void StartDaemon(Policy policy);
    void StartLogind(const std::function<void()>& sessions);
    void StartMock();
    void Configure();
    // Calls a method of the mock's main object through dbus-send; args in its typed form
    // ("string:x", "uint32:5", "boolean:true"). Returns dbus-send's output.
    std::string Call(const std::string& interface, const std::string& method,
                     const std::vector<std::string>& args);
    void AddMethod(const std::string& interface, const std::string& name, const std::string& in,
                   const std::string& out, const std::string& code);
    std::string Diagnostics() const;

    TempDir dir_;
    std::string address_;
    pid_t daemon_ = -1;
    pid_t mock_ = -1;
    std::unique_ptr<ScopedEnv> busEnv_;
};

// Drives notifications on the calling thread, as the service's main loop does, until done()
// holds; false when it does not within timeout.
bool PumpUntil(sessions::SessionNotifications& notifications, const std::function<bool()>& done,
               std::chrono::milliseconds timeout = kWaitDeadline);

}  // namespace zub::test
