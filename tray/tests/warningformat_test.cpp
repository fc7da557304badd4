/*
 * Checks FormatOneInteger, which fills a format text with one 32-bit integer or returns no value
 * when the text asks for anything else, and WarningNoticeText, which uses it and falls back to the
 * default warning text with the same minutes when it returns no value. The table is the grammar
 * that is accepted: "%%" for a literal percent sign, an optional index of 0 with one ":", at most
 * one "-" flag, a width and a precision of at most 255, and the type "d" or "D". Everything else
 * is refused as a whole, never half filled.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared/ZubShared.h"
#include "tray/WarningFormat.h"

namespace zub {
namespace {

// An expected value of std::nullopt means FormatOneInteger must refuse the text.
struct Case {
    const char* format;
    int32_t value;
    std::optional<std::string> expected;
};

// Width pads with blanks and precision pads the digits with zeros, so "[%6.3d]" with 5 gives "005"
// widened to "   005". The sign is not counted in the precision: "%.2d" with -5 gives "-05".
// "%.0d" with 0 prints no digits at all. After "%0:d", a plain "%d" would take the next argument,
// index 1, which does not exist, so that text is refused. "%d" followed by "%0:d" is accepted.
TEST(FormatOneInteger, FillsOneIntegerDirectiveAndRefusesEverythingElse) {
    const Case cases[] = {
        {"You have %d minutes left.", 10, "You have 10 minutes left."},
        {"%d", 5, "5"},
        {"%D", 5, "5"},
        {"no directive", 10, "no directive"},
        {"", 10, ""},
        {"100%% sure: %d", 5, "100% sure: 5"},
        {"%%d stays", 5, "%d stays"},
        {"%%", 5, "%"},
        {"[%5d]", 10, "[   10]"},
        {"[%-5d]", 10, "[10   ]"},
        // "-" is the one flag; a leading "0" belongs to the width, which pads with blanks.
        {"[%05d]", 10, "[   10]"},
        {"[%-05d]", 10, "[10   ]"},
        {"[%00d]", 10, "[10]"},
        {"[%.3d]", 5, "[005]"},
        {"[%6.3d]", 5, "[   005]"},
        {"[%06.3d]", 5, "[   005]"},
        {"[%-6.3d]", 5, "[005   ]"},
        {"[%.2d]", -5, "[-05]"},
        {"[%05d]", -5, "[   -5]"},
        {"[%-4d]", -5, "[-5  ]"},
        {"[%.0d]", 0, "[]"},
        {"[%.d]", 7, "[7]"},
        {"[%d]", INT32_MIN, "[-2147483648]"},
        {"[%255d]", 1, "[" + std::string(254, ' ') + "1]"},
        // The index form: 0 is the one argument, also taken again by a later directive.
        {"%0:d minutes left", 10, "10 minutes left"},
        {"%0:D", 10, "10"},
        {"%00:d", 10, "10"},
        {"[%0:5d]", 10, "[   10]"},
        {"[%0:-5d]", 10, "[10   ]"},
        {"[%0:05d]", 10, "[   10]"},
        {"[%0:6.3d]", 5, "[   005]"},
        {"[%0:-6.3d]", 5, "[005   ]"},
        {"[%0:.2d]", -5, "[-05]"},
        {"%d, again %0:d", 10, "10, again 10"},
        {"%0:d, again %0:d", 10, "10, again 10"},
        {"100%% %0:d", 5, "100% 5"},
        // Any other index, and a directive without one after an index of 0, need an argument
        // that is not there.
        {"%1:d", 10, std::nullopt},
        {"%9:d minutes left", 10, std::nullopt},
        {"%255:d", 10, std::nullopt},
        {"%256:d", 10, std::nullopt},
        {"%99999999999999999999:d", 10, std::nullopt},
        {"%0:d %d", 10, std::nullopt},
        {"%d %1:d", 10, std::nullopt},
        // The index stands first, has digits and one ":", and the type still has to be "d".
        {"%-0:d", 10, std::nullopt},
        {"%5.0:d", 10, std::nullopt},
        {"%:d", 10, std::nullopt},
        {"%0::d", 10, std::nullopt},
        {"%0:0:d", 10, std::nullopt},
        {"%0:", 10, std::nullopt},
        {"%0:s", 10, std::nullopt},
        {"%0:%", 10, std::nullopt},
        {"%0:*d", 10, std::nullopt},
        {"%0:+d", 10, std::nullopt},
        {"%0:--5d", 10, std::nullopt},
        {"%0:256d", 10, std::nullopt},
        // Flags the class library's Format does not know, and a second "-".
        {"[%+d]", 5, std::nullopt},
        {"[% d]", 5, std::nullopt},
        {"[%#d]", 5, std::nullopt},
        {"[%--5d]", 5, std::nullopt},
        {"[%0-5d]", 5, std::nullopt},
        {"[%-+5d]", 5, std::nullopt},
        // Hostile texts.
        {"%s", 10, std::nullopt},
        {"%n", 10, std::nullopt},
        {"%x", 10, std::nullopt},
        {"%f", 10, std::nullopt},
        {"%p", 10, std::nullopt},
        {"%ld", 10, std::nullopt},
        {"%*d", 10, std::nullopt},
        {"%d %d", 10, std::nullopt},
        {"%d%s", 10, std::nullopt},
        {"100%", 10, std::nullopt},
        {"%", 10, std::nullopt},
        {"%5", 10, std::nullopt},
        {"%.", 10, std::nullopt},
        {"%999999d", 10, std::nullopt},
        {"%256d", 10, std::nullopt},
        {"%.999999d", 10, std::nullopt},
        {"%99999999999999999999d", 10, std::nullopt},
    };
    // The streamed format names the failing row, since the loop alone does not.
    for (const Case& c : cases)
        EXPECT_EQ(FormatOneInteger(c.format, c.value), c.expected) << '"' << c.format << '"';
}

// The fallback is the default text filled with the same minutes that were passed in, so the notice
// still gives the right count.
TEST(WarningNoticeText, AnUnformattableTextFallsBackToTheDefaultWithTheSameMinutes) {
    const std::string fallback = "You have 5 minutes left before your time limit ends for today.";
    EXPECT_EQ(WarningNoticeText(DefaultMsgWarningText, 5), fallback);
    EXPECT_EQ(WarningNoticeText("Only %d left", 10), "Only 10 left");
    EXPECT_EQ(WarningNoticeText("Time is nearly up", 10), "Time is nearly up");
    EXPECT_EQ(WarningNoticeText("%0:d minutes left", 10), "10 minutes left");
    // Each of these is refused by FormatOneInteger: a type that is not d, a flag other than one
    // "-", too many directives, an index other than 0, or a stray "%".
    for (const char* hostile : {"%s", "%n", "%999999d", "%d %d", "100%", "%s%s%s%s%n", "%+d", "% d",
                                "%--d", "%1:d minutes left", "%0:d %d"})
        EXPECT_EQ(WarningNoticeText(hostile, 5), fallback) << hostile;
}

}  // namespace
}  // namespace zub
