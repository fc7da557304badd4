#pragma once

// The font of the desktop programs' forms, chosen from the Windows version the forms were designed
// for: "Segoe UI" 9 pt on Vista and 7, "Tahoma" 8 pt everywhere else. Linux has no Windows version,
// so the detection answers 0 and the forms take "Tahoma" 8 pt (fontconfig substitutes a font that
// is installed).

#include <QString>
#include <cstdint>

class QWidget;

// The version value of a Windows major.minor version: 6 (6.1), 5 (6.0), 4 (5.1), 3 (5.0), 1 (major
// 4 or less), 0 for everything else (5.2, 6.2, 6.3, 10.0 among them). Never 2.
uint8_t ClassifyWindowsVersion(uint32_t Major, uint32_t Minor);

// The running system's version value: always 0 here.
uint8_t DetectWindowsVersion();

// "Segoe UI" / 9 when the version value is above 4, else "Tahoma" / 8.
QString UIFontNameFor(uint8_t Version);
int UIFontSizeFor(uint8_t Version);
QString DefaultUIFontName();
int DefaultUIFontSize();

// Gives a form (and so every control that takes the form's font) the default name and size.
void ApplyDefaultUIFont(QWidget& Form);
