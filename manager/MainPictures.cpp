/*
 * Draws the manager's small icons with QPainter at run time. Each public function starts from a
 * transparent 16 x 16 image, or 32 x 32 for the program icon, and turns on antialiasing. It then
 * combines the shape helpers in the anonymous namespace, which all work in 16-unit coordinates.
 * MainPicture picks the drawing by strip index. MainPictures builds the whole strip in index order
 * unless a TMainPicturesStandIn is alive, in which case it returns that object's list through
 * gStandIn.
 */
#include "manager/MainPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <utility>

#include "manager/UserListModel.h"

namespace {

// Edge length in pixels of the strip and status-bar pictures; the helpers' coordinates assume it.
constexpr int kSize = 16;

// Set and cleared only by TMainPicturesStandIn's constructor and destructor; MainPictures reads
// it.
TMainPicturesStandIn* gStandIn = nullptr;

// A QImage's pixels start uninitialised, so the fill gives a fully transparent background for the
// shapes.
QImage Blank(int Size = kSize) {
    QImage image(Size, Size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The default rect leaves a 2-pixel margin. The gradient centre sits 2 pixels up and left of the
// rect's centre, at (6, 6) by default, with radius 12 * 0.75 = 9, so the disc is lightest toward
// its top left.
void Disc(QPainter& p, const QColor& Fill, const QRectF& Rect = QRectF(2, 2, 12, 12)) {
    QRadialGradient shade(Rect.center() - QPointF(2, 2), Rect.width() * 0.75);
    shade.setColorAt(0, Fill.lighter(160));
    shade.setColorAt(1, Fill);
    p.setPen(QPen(Fill.darker(150), 1));
    p.setBrush(shade);
    p.drawEllipse(Rect);
}

// The disc fills almost the whole image (0.5 to 15.5), and the white bold 12-pixel letter is
// centred over the full 16 x 16 square.
void Sign(QPainter& p, const QColor& Fill, const QString& Letter) {
    Disc(p, Fill, QRectF(0.5, 0.5, 15, 15));
    QFont font("Sans");
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, kSize, kSize), Qt::AlignCenter, Letter);
}

void Person(QPainter& p, const QPointF& At, const QColor& Shirt) {
    p.setPen(QPen(QColor(90, 60, 30), 0.8));
    p.setBrush(QColor(246, 204, 160));
    p.drawEllipse(QRectF(At.x() + 2, At.y(), 5, 5));
    p.setPen(QPen(Shirt.darker(150), 0.8));
    p.setBrush(Shirt);
    p.drawRoundedRect(QRectF(At.x(), At.y() + 5.5, 9, 7), 3, 3);
}

// Both hands start at the centre: one goes up 35% of the height and one goes right 30% of the
// width, 2.8 and 2.4 pixels on an 8 x 8 face.
void Clock(QPainter& p, const QRectF& Rect) {
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(Qt::white);
    p.drawEllipse(Rect);
    const QPointF c = Rect.center();
    p.drawLine(c, c - QPointF(0, Rect.height() * 0.35));
    p.drawLine(c, c + QPointF(Rect.width() * 0.3, 0));
}

// Both arrows sit in the lower right, x 8 to 16 and y 6 to 16, partly over the bonus clock drawn
// first. The up tip is at (12, 6) and the down tip at (12, 16).
void Arrow(QPainter& p, bool Up, const QColor& Color) {
    QPolygonF arrow;
    if (Up)
        arrow << QPointF(12, 6) << QPointF(16, 11) << QPointF(13.5, 11) << QPointF(13.5, 16)
              << QPointF(10.5, 16) << QPointF(10.5, 11) << QPointF(8, 11);
    else
        arrow << QPointF(12, 16) << QPointF(16, 11) << QPointF(13.5, 11) << QPointF(13.5, 6)
              << QPointF(10.5, 6) << QPointF(10.5, 11) << QPointF(8, 11);
    p.setPen(QPen(Color.darker(160), 0.8));
    p.setBrush(Color);
    p.drawPolygon(arrow);
}

// Ruled lines run every 2.5 pixels from 3 below the top while above bottom - 1. For the log file
// sheet (top 0.5, bottom 15.5) that gives 3.5, 6, 8.5, 11 and 13.5.
void Sheet(QPainter& p, const QRectF& Rect) {
    p.setPen(QPen(QColor(110, 110, 110), 1));
    p.setBrush(Qt::white);
    p.drawRect(Rect);
    p.setPen(QPen(QColor(120, 150, 200), 1));
    for (qreal y = Rect.top() + 3; y < Rect.bottom() - 1; y += 2.5)
        p.drawLine(QPointF(Rect.left() + 2, y), QPointF(Rect.right() - 2, y));
}

// The screen takes the top 70% of Rect; the foot starts at 75% and is 20% high and half as wide,
// centred under it.
void Monitor(QPainter& p, const QRectF& Rect) {
    p.setPen(QPen(QColor(70, 70, 70), 1));
    p.setBrush(QColor(80, 140, 220));
    p.drawRect(QRectF(Rect.left(), Rect.top(), Rect.width(), Rect.height() * 0.7));
    p.setBrush(QColor(150, 150, 150));
    const qreal foot = Rect.top() + Rect.height() * 0.75;
    p.drawRect(
        QRectF(Rect.center().x() - Rect.width() / 4, foot, Rect.width() / 2, Rect.height() * 0.2));
}

}  // namespace

QImage MainPicture(int Index) {
    QImage image = Blank();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    switch (Index) {
        case piAbout:
            Sign(p, QColor(30, 100, 210), "i");
            break;
        case piDailyTimeLimits:
            Person(p, QPointF(0, 2), QColor(60, 120, 200));
            Clock(p, QRectF(7.5, 6.5, 8, 8));
            break;
        case piRefresh: {
            Person(p, QPointF(0, 2), QColor(60, 120, 200));
            p.setPen(QPen(QColor(30, 150, 60), 1.6));
            p.setBrush(Qt::NoBrush);
            // QPainter arc angles are in sixteenths of a degree, so two 150-degree arcs from 30
            // and 210 degrees leave two 30-degree gaps.
            p.drawArc(QRectF(8, 6, 7, 7), 30 * 16, 150 * 16);
            p.drawArc(QRectF(8, 6, 7, 7), 210 * 16, 150 * 16);
            break;
        }
        case piPreferences:
            p.setPen(QPen(QColor(60, 60, 60), 1));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(1.5, 2.5, 13, 11));
            p.fillRect(QRectF(2, 3, 12, 3), QColor(40, 90, 190));
            p.setPen(QPen(QColor(20, 150, 40), 2));
            p.drawPolyline(QPolygonF() << QPointF(4.5, 9) << QPointF(7, 11.5) << QPointF(12, 6.5));
            break;
        case piIncreaseBonus:
        case piDecreaseBonus:
            Clock(p, QRectF(0.5, 0.5, 11, 11));
            Arrow(p, Index == piIncreaseBonus,
                  Index == piIncreaseBonus ? QColor(30, 170, 40) : QColor(210, 30, 30));
            break;
        case piUsageReport:
            p.setPen(QPen(QColor(60, 60, 60), 1));
            p.drawLine(QPointF(1.5, 1), QPointF(1.5, 14.5));
            p.drawLine(QPointF(1.5, 14.5), QPointF(15, 14.5));
            p.fillRect(QRectF(3, 8, 3, 6), QColor(40, 110, 210));
            p.fillRect(QRectF(7, 4, 3, 10), QColor(220, 60, 40));
            p.fillRect(QRectF(11, 6, 3, 8), QColor(40, 170, 60));
            break;
        case piPlentyLeft:
            Disc(p, QColor(20, 170, 40));
            break;
        case piLittleLeft:
            Disc(p, QColor(235, 200, 0));
            break;
        case piNothingLeft:
            Disc(p, QColor(215, 25, 25));
            break;
        case piNoControl:
            Disc(p, QColor(150, 150, 150));
            break;
        case piLogfile:
            Sheet(p, QRectF(2.5, 0.5, 11, 15));
            break;
        case piHelp:
            Sign(p, QColor(30, 100, 210), "?");
            break;
        case piDetailedTimeUsage:
            Sheet(p, QRectF(6.5, 4.5, 9, 11));
            Person(p, QPointF(0, 2), QColor(60, 120, 200));
            break;
        // Unknown indexes give the transparent blank.
        default:
            break;
    }
    return image;
}

QList<QImage> MainPictures() {
    if (gStandIn)
        return gStandIn->pictures_;
    QList<QImage> pictures;
    for (int i = 0; i < kMainPictureCount; ++i)
        pictures.append(MainPicture(i));
    return pictures;
}

QImage LocalRegistryPicture() {
    QImage image = Blank();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Monitor(p, QRectF(1.5, 1.5, 13, 13));
    return image;
}

QImage RemoteRegistryPicture() {
    QImage image = Blank();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    // Drawn before the monitors so they cover the line's ends.
    p.drawLine(QPointF(5, 8), QPointF(11, 11));
    Monitor(p, QRectF(0.5, 0.5, 8, 8));
    Monitor(p, QRectF(7.5, 7.5, 8, 8));
    return image;
}

QImage ProgramPicture() {
    QImage image = Blank(32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling by 2 lets the 16-unit helpers fill the 32 x 32 image.
    p.scale(2, 2);
    Person(p, QPointF(0, 2), QColor(60, 120, 200));
    Clock(p, QRectF(7.5, 6.5, 8, 8));
    return image;
}

TMainPicturesStandIn::TMainPicturesStandIn(QList<QImage> Pictures)
    : pictures_(std::move(Pictures)) {
    gStandIn = this;
}

TMainPicturesStandIn::~TMainPicturesStandIn() {
    gStandIn = nullptr;
}
