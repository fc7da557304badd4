/*
 * Runs the service on three threads: the main loop on the calling thread, a control thread that
 * turns stop signals into RequestStop, and the service thread.
 */
#include <thread>

#include "platform/servicectl/ControlThread.h"
#include "platform/sessions/LogindSessions.h"
#include "service/Main.h"
#include "service/ZubPipeServer.h"

namespace zub::service {

int RunAsService(const TServiceOptions& Options) {
    TMainLoop mainLoop;
    sessions::LogindSessions wts;
    TZUBService service(Options, wts, &mainLoop, MakeZubPipeServer);
    servicectl::ControlThread control([&service](int) { service.RequestStop(); });
    if (!control.Start())
        return 1;
    std::thread serviceThread([&] {
        service.Run();
        // Only after the service has stopped does the main loop end, letting the main thread join
        // and then stop the control thread.
        mainLoop.Quit();
    });
    mainLoop.Run();
    serviceThread.join();
    control.Stop();
    return 0;
}

}  // namespace zub::service
