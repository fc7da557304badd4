#include "manager/LogViewer.h"

QString ServiceLogPath() {
    return {};
}
void ViewServiceLog(QWidget*) {}
