#pragma once

// The main thread's loop: it runs the main thread's dispatcher and, once the service has
// registered for them, drives the session notifications, so that session events are handled in
// the main thread as the hidden window's messages would be.

#include <memory>

#include "platform/dispatch/Dispatcher.h"
#include "platform/sessions/TerminalServices.h"

namespace zub::service {

class TMainLoop {
  public:
    // Binds the loop to the calling thread, which must be the one that calls Run.
    TMainLoop();

    // Runs until Quit: pumps the dispatcher and processes the notifications as they arrive.
    void Run();
    // Ends Run; from any thread, also before Run has begun. The loop's thread may end and free the
    // loop as soon as Run has returned: once Quit is called, only Run uses the object.
    void Quit();

    // From another thread: the main thread drives Notifications from now on. Returns once it
    // does; false when the main loop has ended (the object is then dropped).
    bool Attach(std::unique_ptr<sessions::SessionNotifications> Notifications);
    // From another thread: takes the notifications back; on return the main thread no longer
    // touches them. Null when none were attached.
    std::unique_ptr<sessions::SessionNotifications> Detach();

  private:
    std::shared_ptr<dispatch::Dispatcher> owner_;
    std::unique_ptr<sessions::SessionNotifications> notifications_;  // main thread only
    bool lost_ = false;                                              // main thread only
    bool quit_ = false;                                              // main thread only
};

}  // namespace zub::service
