#include "manager/About.h"

#include <QLabel>
#include <QPainter>

namespace {

// The product's picture: a clock face on a navy disc, 48 × 48 with alpha.
QImage ProductIcon() {
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Solid fills only: a gradient would make the raster engine fill with pool threads.
    p.setPen(QPen(QColor(0, 0, 96), 1.5));
    p.setBrush(QColor(0, 0, 128));
    p.drawEllipse(QRectF(2, 2, 44, 44));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(166, 202, 240));
    p.drawEllipse(QRectF(6, 6, 36, 36));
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
