#include "platform/qtloop/QtDispatcherPump.h"

#include "platform/dispatch/Dispatcher.h"

namespace zub {

QtDispatcherPump::QtDispatcherPump(QObject* parent)
    : QObject(parent),
      notifier_(new QSocketNotifier(static_cast<qintptr>(dispatch::WakeFd()), QSocketNotifier::Read,
                                    this)) {
    connect(notifier_, &QSocketNotifier::activated, this, &QtDispatcherPump::PumpWaiting);
}

QtDispatcherPump::~QtDispatcherPump() = default;

void QtDispatcherPump::PumpWaiting() {
    // The descriptor stays readable while anything waits, so what this pump leaves (items posted
    // while it ran) wakes the loop again.
    dispatch::Pump(dispatch::WakeMask::kAll);
}

}  // namespace zub
