#pragma once

// Runs what other threads send and post to the calling thread's dispatcher from that thread's Qt
// event loop, the way a window's messages are dispatched by a message loop: a QSocketNotifier
// watches the dispatcher's wake descriptor and pumps whenever it is readable.
//
// Nested event loops (a modal dialog's exec(), a QEventLoop) pump too, so a pipe component's events
// still arrive while a dialog is up; a pump that runs inside another one is allowed (the dispatcher
// is re-entrant).

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace zub {

class QtDispatcherPump : public QObject {
    Q_OBJECT
  public:
    // Must be made in the thread whose dispatcher it pumps (normally the GUI thread), after the
    // QCoreApplication exists.
    explicit QtDispatcherPump(QObject* parent = nullptr);
    ~QtDispatcherPump() override;

  private:
    void PumpWaiting();

    QSocketNotifier* notifier_;
};

}  // namespace zub
