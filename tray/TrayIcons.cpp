#include "tray/TrayIcons.h"

// A static library's resources are registered only when something calls their initialiser.
static void InitTrayResources() {
    Q_INIT_RESOURCE(tray);
}

namespace zub {

QIcon ZubProductIcon() {
    InitTrayResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/tray/icons/zub-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/tray/icons/zub-48.png"), QSize(48, 48));
    return icon;
}

QPixmap ZubProductPicture() {
    InitTrayResources();
    return QPixmap(QStringLiteral(":/tray/icons/zub-48.png"));
}

}  // namespace zub
