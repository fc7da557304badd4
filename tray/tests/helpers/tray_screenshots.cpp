// Renders the tray agent's reminder dialog and its tooltip from the real widgets and texts into
// PNG files for the README: tray_screenshots <output folder>. Run on the offscreen platform.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <cstdio>

#include "components/VistaSupport.h"
#include "platform/core/Clock.h"
#include "shared/ZubShared.h"
#include "tray/TrayIcons.h"
#include "tray/TrayTooltip.h"
#include "tray/ZubMessageDialog.h"

namespace {

// A plain window frame with an empty title bar and its close button, as the dialog has.
QImage Framed(const QImage& Client) {
    const int border = 1, title = 24;
    QImage image(Client.width() + 2 * border, Client.height() + title + border,
                 QImage::Format_ARGB32);
    image.fill(QColor(0x55, 0x5f, 0x6b));
    QPainter p(&image);
    p.fillRect(border, border, Client.width(), title - border, QColor(0x3c, 0x6e, 0xb4));
    const QRect close(image.width() - border - 22, border + 3, 18, 17);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(close.topLeft() + QPoint(5, 4), close.bottomRight() - QPoint(5, 4));
    p.drawLine(close.topRight() + QPoint(-5, 4), close.bottomLeft() + QPoint(5, -4));
    p.drawImage(border, title, Client);
    return image;
}

bool SaveReminder(const QString& File) {
    zub::TZubMessageDialogForm dialog;
    char text[160];
    std::snprintf(text, sizeof text, zub::DefaultMsgWarningText, 10);
    dialog.LabelMessage->setText(QString::fromUtf8(text));
    dialog.show();
    // Five seconds into the countdown, when OK has become usable.
    for (int second = 0; second < 5; ++second)
        dialog.CountdownTimerTick();
    QApplication::processEvents();
    const bool saved = Framed(dialog.grab().toImage()).save(File);
    dialog.ButtonOKClick();
    return saved;
}

bool SaveTooltip(const QString& File) {
    zub::TZubPrefs prefs;
    prefs.Use24HourClock = false;
    zub::LocalTime now;
    now.year = 2026;
    now.month = 12;
    now.day = 16;
    now.hour = 16;
    now.minute = 20;
    zub::TLastTimeUsage usage;
    usage.Set("97", now);
    const zub::TTodaysValues today{7, 20, 120, 15, 0};
    const QString tip = QString::fromStdString(zub::TrayTooltip(today, usage, prefs, now));

    QLabel label;
    label.setWindowFlags(Qt::ToolTip);
    label.setTextFormat(Qt::PlainText);
    label.setText(tip);
    label.setPalette(QToolTip::palette());
    label.setFont(QToolTip::font());
    label.setAutoFillBackground(true);
    label.setMargin(4);
    label.setFrameStyle(QFrame::Box | QFrame::Plain);
    label.adjustSize();
    label.show();
    QApplication::processEvents();
    const QImage tipImage = label.grab().toImage();

    // The tip above a strip of panel with the icon under the pointer.
    const int panel = 26, gap = 6;
    QImage image(std::max(tipImage.width() + 40, 220), tipImage.height() + gap + panel,
                 QImage::Format_ARGB32);
    image.fill(QColor(0xf4, 0xf4, 0xf4));
    QPainter p(&image);
    p.fillRect(0, image.height() - panel, image.width(), panel, QColor(0x2b, 0x2f, 0x36));
    const QPoint icon(image.width() - 60, image.height() - panel + 5);
    p.drawPixmap(icon, zub::ZubProductIcon().pixmap(16, 16));
    p.drawImage(image.width() - tipImage.width() - 8, 0, tipImage);
    // The pointer resting on the icon.
    QPolygon arrow({{0, 0}, {0, 13}, {3, 10}, {6, 16}, {8, 15}, {5, 9}, {9, 9}});
    arrow.translate(icon + QPoint(9, 7));
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawPolygon(arrow);
    return image.save(File);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tray_screenshots <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const bool ok = SaveReminder(out.filePath("tray-reminder.png")) &&
                    SaveTooltip(out.filePath("tray-tooltip.png"));
    return ok ? 0 : 1;
}
