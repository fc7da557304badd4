/*
 * Parses the application's comma texts: SplitCommaText cuts them into items, TryStrToInt reads the
 * code, and StrToZubMessage fills a record from the first two items and from the last one when
 * there are three to five, writing a failure value otherwise. ZubMessageText builds the text the
 * other way, joining fields with a comma and a blank.
 */
#include "pipes/ZubMessage.h"

#include <cstdint>
#include <limits>

namespace zub {
namespace {

// The string list's idea of a blank: any character from 1 to 32 (bytes above 127 are ordinary).
bool IsBlank(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::vector<std::string> SplitCommaText(const std::string& text) {
    std::vector<std::string> items;
    const size_t n = text.size();
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < n && IsBlank(text[i])) {
            ++i;
        }
    };
    skipBlanks();
    while (i < n) {
        std::string item;
        // In quotes, a doubled quote gives one quote and blanks and commas are kept: "a""b",c
        // gives a"b and c; a missing closing quote takes the rest of the text.
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            // An unquoted item ends at a comma or a blank, so a b gives two items; a leading comma
            // gives an empty first item.
            while (i < n && text[i] != ',' && !IsBlank(text[i])) {
                item += text[i++];
            }
        }
        items.push_back(std::move(item));
        skipBlanks();
        if (i < n && text[i] == ',') {
            // An empty item is added only when the comma is the very last character: 1,x, gives
            // three items, but 1,x, followed by a blank gives two.
            if (i + 1 == n) {
                items.emplace_back();
            }
            ++i;
            skipBlanks();
        }
    }
    return items;
}

bool TryStrToInt(const std::string& text, int32_t& value) {
    size_t i = 0;
    const size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    // The sign comes first, so -$10 is a negated hexadecimal value.
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n) {
        return false;
    }
    if (hex) {
        // More than 8 digits fails even with leading zeros: $000000001 is rejected.
        if (n - i > 8) {
            return false;
        }
        uint32_t bits = 0;
        for (; i < n; ++i) {
            const int d = HexDigit(text[i]);
            if (d < 0) {
                return false;
            }
            bits = bits << 4 | static_cast<uint32_t>(d);
        }
        // A hexadecimal value is a 32-bit pattern; a sign before it negates that pattern.
        const uint32_t pattern = negative ? 0u - bits : bits;
        value = static_cast<int32_t>(pattern);
        return true;
    }
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        magnitude = magnitude * 10 + (text[i] - '0');
        // The bound is one past the maximum so that -2147483648 passes; +2147483648 is then
        // rejected below, and the check also keeps the 64-bit value from overflowing.
        if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) {
            return false;
        }
    }
    const int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    value = static_cast<int32_t>(signedValue);
    return true;
}

void StrToZubMessage(const std::string& Text, TZubMessage& Msg) noexcept {
    bool ok = false;
    try {
        const std::vector<std::string> items = SplitCommaText(Text);
        int32_t code = 0;
        if (items.size() >= 2 && TryStrToInt(items[0], code)) {
            Msg.Code = code;
            Msg.Target = items[1];
            // Example: 42, bob, 15 sets Data to 15; with six or more items the parse still
            // succeeds but Data is left as it was.
            if (items.size() >= 3 && items.size() <= 5) {
                Msg.Data = items.back();
            }
            ok = true;
        }
    } catch (...) {
        // Out of memory: the failure value below.
    }
    // Also reached when an assignment above threw after Code was set, so a failure always ends
    // with Code -1 and an empty Target.
    if (!ok) {
        Msg.Code = -1;
        Msg.Target.clear();
    }
}

std::string ZubMessageText(int32_t code, const std::string& target) {
    // Nothing is quoted, so a target or data holding a comma or a blank parses back as more items.
    return std::to_string(code) + ", " + target;
}

std::string ZubMessageText(int32_t code, const std::string& target, const std::string& data) {
    return ZubMessageText(code, target) + ", " + data;
}

}  // namespace zub
