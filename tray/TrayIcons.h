#pragma once

// The product icon of the tray agent: 16 x 16 for the notification area, 48 x 48 for the
// reminder dialog.

#include <QIcon>
#include <QPixmap>

namespace zub {

// Both sizes in one icon.
QIcon ZubProductIcon();
// The 48 x 48 picture of the reminder dialog.
QPixmap ZubProductPicture();

}  // namespace zub
