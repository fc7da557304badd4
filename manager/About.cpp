#include "manager/About.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

// The product's picture: a clock face on a blue disc, 48 × 48 with alpha.
QImage ProductIcon() {
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient disc(QPointF(18, 16), 34);
    disc.setColorAt(0, QColor(166, 202, 240));
    disc.setColorAt(1, QColor(0, 0, 128));
    p.setPen(QPen(QColor(0, 0, 96), 1.5));
    p.setBrush(disc);
    p.drawEllipse(QRectF(2, 2, 44, 44));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(9, 9, 30, 30));
    p.setPen(QPen(QColor(0, 0, 128), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(24, 24), QPointF(24, 13));
    p.drawLine(QPointF(24, 24), QPointF(32, 28));
    p.setPen(QPen(QColor(200, 30, 30), 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(24, 24), QPointF(16, 31));
    return image;
}

}  // namespace

TAboutForm::TAboutForm(QWidget* Parent) : TMyAboutForm(Parent) {
    setObjectName("AboutForm");
    Image1->setPixmap(QPixmap::fromImage(ProductIcon()));
}

void ShowAboutBox(TAboutForm& Form) {
    Form.exec();
}
