#include "shared/WindowsUsersGui.h"

namespace zub {

void ConvertTo32BitImageList(QList<QImage>*) {}

}  // namespace zub
