// The image-list conversion: every picture becomes 32-bit colour with alpha, in place.

#include <gtest/gtest.h>

#include "shared/WindowsUsersGui.h"

namespace {

// A null list is accepted and left alone, and an empty list stays empty. Every format ends as
// ARGB32: opaque sources get alpha 255, the indexed picture keeps its palette colour and size, and
// an existing alpha of 128 is kept.
TEST(ConvertTo32BitImageList, EveryPictureTakesThirtyTwoBitsAndKeepsItsPixels) {
    zub::ConvertTo32BitImageList(nullptr);

    QList<QImage> empty;
    zub::ConvertTo32BitImageList(&empty);
    EXPECT_TRUE(empty.isEmpty());

    QImage rgb(16, 16, QImage::Format_RGB32);
    rgb.fill(QColor(10, 20, 30));
    QImage mono(16, 16, QImage::Format_Mono);
    mono.fill(1);
    QImage indexed(8, 4, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(200, 0, 0)});
    indexed.fill(0);
    QImage alpha(16, 16, QImage::Format_ARGB32);
    alpha.fill(QColor(0, 255, 0, 128));
    QList<QImage> list{rgb, mono, indexed, alpha};
    zub::ConvertTo32BitImageList(&list);
    ASSERT_EQ(list.size(), 4);
    for (const QImage& image : list)
        EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(list[0].pixel(3, 3), qRgba(10, 20, 30, 255));
    EXPECT_EQ(list[1].size(), QSize(16, 16));
    EXPECT_EQ(list[2].pixel(7, 3), qRgba(200, 0, 0, 255));
    EXPECT_EQ(list[2].size(), QSize(8, 4));
    EXPECT_EQ(qAlpha(list[3].pixel(0, 0)), 128);
}

// A null picture makes the conversion throw EInvalidOperation("Invalid ImageList"). The valid
// picture before it also keeps RGB32, so no picture is changed when one fails.
TEST(ConvertTo32BitImageList, APictureThatCannotBeConvertedLeavesTheListAsItWas) {
    QImage rgb(16, 16, QImage::Format_RGB32);
    rgb.fill(Qt::red);
    QList<QImage> list{rgb, QImage()};
    try {
        zub::ConvertTo32BitImageList(&list);
        FAIL() << "no exception";
    } catch (const zub::EInvalidOperation& e) {
        EXPECT_STREQ(e.what(), "Invalid ImageList");
    }
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].format(), QImage::Format_RGB32);
    EXPECT_TRUE(list[1].isNull());
}

}  // namespace
