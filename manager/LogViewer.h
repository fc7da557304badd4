#pragma once

// The "View logfile..." command: opens the time-limit service's log in the default viewer.

#include <QString>

class QWidget;

// The log's path as the service writes it; empty when the service keeps no log file.
QString ServiceLogPath();

// Opens the service log. No log folder: nothing happens. No log yet: the information "Logfile does
// not exist (yet).". A log that cannot be read or opened: the warning "Cannot open logfile.".
void ViewServiceLog(QWidget* Parent = nullptr);
