// The interface font: the version table and the font it selects.

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include "components/VistaSupport.h"

namespace {

// Each case traces version to value to font: only values 5 and 6 give Segoe UI 9 and every other
// value gives Tahoma 8; versions missing from the table, newer ones such as 6.2 and 10.0 among
// them, classify as 0.
TEST(VistaSupport, VersionTableAndTheFontItSelects) {
    struct Case {
        uint32_t major, minor;
        uint8_t value;
        const char* font;
        int size;
    };
    const Case cases[] = {
        {6, 1, 6, "Segoe UI", 9}, {6, 0, 5, "Segoe UI", 9}, {5, 1, 4, "Tahoma", 8},
        {5, 0, 3, "Tahoma", 8},   {4, 10, 1, "Tahoma", 8},  {3, 51, 1, "Tahoma", 8},
        {5, 2, 0, "Tahoma", 8},   {6, 2, 0, "Tahoma", 8},   {6, 3, 0, "Tahoma", 8},
        {10, 0, 0, "Tahoma", 8},
    };
    for (const Case& c : cases) {
        // Labels a failure with its version, since all the cases share one test.
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        const uint8_t value = ClassifyWindowsVersion(c.major, c.minor);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(UIFontNameFor(value), QString(c.font));
        EXPECT_EQ(UIFontSizeFor(value), c.size);
    }
}

TEST(VistaSupport, HereTheFormsTakeTahomaEightPoints) {
    // This host reports value 0, so ApplyDefaultUIFont below must pick Tahoma 8.
    EXPECT_EQ(DetectWindowsVersion(), 0);
    QWidget form;
    // The form owns the label and frees it.
    QLabel* label = new QLabel("text", &form);
    ApplyDefaultUIFont(form);
    EXPECT_EQ(form.font().family(), QString("Tahoma"));
    EXPECT_EQ(form.font().pointSize(), 8);
    // A control without a font of its own follows the form's.
    EXPECT_EQ(label->font().pointSize(), 8);
}

}  // namespace
