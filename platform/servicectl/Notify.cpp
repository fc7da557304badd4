/*
 * Sends the READY=1 and STOPPING=1 notices through sd_notify, which returns a positive value only
 * when a notice was sent.
 */
#include "platform/servicectl/Notify.h"

#include <systemd/sd-daemon.h>

namespace zub::servicectl {

bool NotifyReady() {
    return sd_notify(0, "READY=1") > 0;
}

bool NotifyStopping() {
    return sd_notify(0, "STOPPING=1") > 0;
}

}  // namespace zub::servicectl
