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
// one "%", and at most one "%d" directive (one optional "-" for left alignment, a width padded
// with blanks and a precision padded with zeros, both up to kMaxFieldWidth; "D" counts as "d")
// takes Value. A text without a directive comes back as it is, "%%" made single. Any other
// directive or flag ("+", " ", a second "-"), a second integer directive (it would need a second
// argument), a lone "%" at the end or a field too wide: nullopt.
std::optional<std::string> FormatOneInteger(const std::string& Format, int32_t Value);

// The notice for a warning: MsgWarningText filled with Minutes, or DefaultMsgWarningText filled
// with Minutes when the configured text cannot be formatted.
std::string WarningNoticeText(const std::string& MsgWarningText, int32_t Minutes);

}  // namespace zub
