/*
 * Maps Windows version numbers to a small version value and picks the forms' UI font family and
 * point size from it. Values above 4 get the 9-point family and the rest the 8-point one.
 * Detection always yields 0 here, so ApplyDefaultUIFont always sets the 8-point family.
 */
#include "components/VistaSupport.h"

#include <QFont>
#include <QWidget>

uint8_t ClassifyWindowsVersion(uint32_t Major, uint32_t Minor) {
    if (Major == 6 && Minor == 1)
        return 6;
    if (Major == 6 && Minor == 0)
        return 5;
    if (Major == 5 && Minor == 1)
        return 4;
    if (Major == 5 && Minor == 0)
        return 3;
    if (Major <= 4)
        return 1;
    return 0;
}

uint8_t DetectWindowsVersion() {
    return 0;
}

QString UIFontNameFor(uint8_t Version) {
    return Version > 4 ? QStringLiteral("Segoe UI") : QStringLiteral("Tahoma");
}

int UIFontSizeFor(uint8_t Version) {
    return Version > 4 ? 9 : 8;
}

QString DefaultUIFontName() {
    return UIFontNameFor(DetectWindowsVersion());
}

int DefaultUIFontSize() {
    return UIFontSizeFor(DetectWindowsVersion());
}

void ApplyDefaultUIFont(QWidget& Form) {
    QFont font = Form.font();
    font.setFamily(DefaultUIFontName());
    font.setPointSize(DefaultUIFontSize());
    Form.setFont(font);
}
