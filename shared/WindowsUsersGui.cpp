#include "shared/WindowsUsersGui.h"

namespace zub {

void ConvertTo32BitImageList(QList<QImage>* ImageList) {
    if (!ImageList)
        return;
    // The pictures are converted into a copy first, so that a failure leaves the caller's list
    // whole.
    QList<QImage> converted;
    converted.reserve(ImageList->size());
    for (const QImage& image : *ImageList) {
        QImage image32 = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32);
        if (image32.isNull())
            throw EInvalidOperation("Invalid ImageList");
        converted.push_back(std::move(image32));
    }
    *ImageList = std::move(converted);
}

}  // namespace zub
