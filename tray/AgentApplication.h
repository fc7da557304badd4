#pragma once

// The application object as the tray agent runs it.

class QApplication;

namespace zub {

// Names the application "ZUBapp", gives it the empty title, and keeps it running when its last
// window, the reminder dialog, closes.
void SetUpAgentApplication(QApplication& App);

}  // namespace zub
