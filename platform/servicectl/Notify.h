#pragma once

// The service's state notices to systemd (Type=notify units).

namespace zub::servicectl {

// Tells systemd that the start has finished. True when the notice was sent; false when the process
// does not run under a notify-aware manager (NOTIFY_SOCKET unset) or sending failed.
bool NotifyReady();

// Tells systemd that the service is stopping.
bool NotifyStopping();

}  // namespace zub::servicectl
