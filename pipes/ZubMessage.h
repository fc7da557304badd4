#pragma once

// The application messages: short texts "code, target[, data]" between the service, the tray
// agents and the manager, the record they are parsed into, and the message codes.

#include <cstdint>
#include <string>
#include <vector>

namespace zub {

// A received text, parsed. A receiver parses into a fresh record, so that Data and the reserved
// fields start empty.
struct TZubMessage {
    int32_t Code = 0;    // -1 after a failed parse
    std::string Target;  // a user name, "All" or "ZUBsvc"
    std::string Data;    // code 42: the minutes; left as it was unless the text had 3 to 5 items
    std::string Extra1;  // reserved: never set by the parser, read by nobody
    std::string Extra2;  // reserved
};

inline constexpr int32_t MsgCodeTenMinutesLeft = 20;
inline constexpr int32_t MsgCodeFiveMinutesLeft = 21;
inline constexpr int32_t MsgCodeLimitReached = 30;
inline constexpr int32_t MsgCodeNotAllowed = 31;
inline constexpr int32_t MsgCodeReset = 40;
inline constexpr int32_t MsgCodeReload = 41;
inline constexpr int32_t MsgCodeTimeUsage = 42;

// Parses Text into Msg. Never throws: a text with fewer than two items or whose first item is not
// an integer gives Code -1 and an empty Target, and leaves Data as it was.
void StrToZubMessage(const std::string& Text, TZubMessage& Msg) noexcept;

// The text form senders write: "code, target", and "code, target, data" with data.
std::string ZubMessageText(int32_t code, const std::string& target);
std::string ZubMessageText(int32_t code, const std::string& target, const std::string& data);

// The items of a comma text as the class library's string list reads it (comma delimiter,
// double-quote quote character; blanks separate items too). The parser's first step.
std::vector<std::string> SplitCommaText(const std::string& text);

// The class library's string-to-integer conversion: optional sign and decimal digits, or up to 8
// hexadecimal digits after "$", "x", "X", "0x" or "0X" (taken as a 32-bit pattern). False when
// text is no integer or out of the 32-bit range.
bool TryStrToInt(const std::string& text, int32_t& value);

}  // namespace zub
