#pragma once

// The warning notice's text. The administrator edits the warning text, so it is never handed to
// printf: a small checked formatter fills in the one integer it may ask for.

#include <cstdint>
#include <optional>
#include <string>

namespace zub {

// A width or precision above this cannot be meant for a number of minutes; it is refused rather
// than grown into a huge text.
inline constexpr int kMaxFieldWidth = 255;

// Format with the single integer Value, the way the class library's Format fills "%d": "%%" gives
// one "%", and a "%d" directive ("%" [index ":"] ["-"] [width] ["." precision] "d": an index that
// picks the argument, one "-" for left alignment, a width padded with blanks and a precision
// padded with zeros, each up to kMaxFieldWidth; "D" counts as "d") takes Value when its argument is
// the one there is: an index of 0, or no index on the first directive (without an index a
// directive takes the argument after the one the directive before it took). A text without a
// directive comes back as it is, "%%" made single. Any other directive or flag ("+", " ", a second
// "-"), a directive of any other argument (there is none), a lone "%" at the end or a field too
// wide: nullopt.
std::optional<std::string> FormatOneInteger(const std::string& Format, int32_t Value);

// The notice for a warning: MsgWarningText filled with Minutes, or DefaultMsgWarningText filled
// with Minutes when the configured text cannot be formatted.
std::string WarningNoticeText(const std::string& MsgWarningText, int32_t Minutes);

}  // namespace zub
