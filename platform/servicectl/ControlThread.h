#pragma once

// The control path: a thread that turns SIGTERM and SIGINT into stop requests.
//
// systemd stops a service with SIGTERM, at a stop request and at system shutdown alike; Ctrl-C in a
// foreground run sends SIGINT. The signals are taken from a signalfd in a thread of their own, so
// no handler runs in an arbitrary thread and a signal that arrives before anyone waits for it stays
// pending and is read later: a stop request is never lost.

#include <functional>
#include <memory>
#include <thread>

namespace zub::servicectl {

// Blocks SIGTERM and SIGINT in the calling thread. Call it first in main(), before any thread is
// started, so that every thread inherits the mask and the signals wait for the control thread.
bool BlockStopSignals();

class ControlThread {
  public:
    // onStop runs in the control thread once per received signal, with the signal's number.
    explicit ControlThread(std::function<void(int signo)> onStop);
    ~ControlThread();
    ControlThread(const ControlThread&) = delete;
    ControlThread& operator=(const ControlThread&) = delete;

    // Starts the thread; false when the signalfd or the thread could not be made.
    bool Start();
    // Ends the thread and waits for it; also done by the destructor.
    void Stop();

  private:
    void Run();

    std::function<void(int)> onStop_;
    int signalFd_ = -1;
    int quitFd_ = -1;
    std::thread thread_;
};

}  // namespace zub::servicectl
