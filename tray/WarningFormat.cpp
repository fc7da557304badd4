#include "tray/WarningFormat.h"

#include <cstdlib>

#include "shared/ZubShared.h"

namespace zub {

namespace {

struct Directive {
    bool left = false;
    int width = 0;
    int precision = -1;
};

// Reads up to kMaxFieldWidth from text at pos; false when the number is larger.
bool ReadField(const std::string& text, size_t& pos, int& out) {
    out = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        out = out * 10 + (text[pos] - '0');
        if (out > kMaxFieldWidth)
            return false;
        ++pos;
    }
    return true;
}

std::string Render(const Directive& d, int32_t value) {
    const int64_t wide = value;
    std::string digits = std::to_string(wide < 0 ? -wide : wide);
    if (d.precision >= 0 && static_cast<int>(digits.size()) < d.precision)
        digits.insert(0, static_cast<size_t>(d.precision) - digits.size(), '0');
    // A precision of 0 writes no digit for 0, as printf does.
    if (d.precision == 0 && value == 0)
        digits.clear();
    if (wide < 0)
        digits.insert(0, 1, '-');
    if (static_cast<int>(digits.size()) >= d.width)
        return digits;
    const std::string fill(static_cast<size_t>(d.width) - digits.size(), ' ');
    return d.left ? digits + fill : fill + digits;
}

}  // namespace

std::optional<std::string> FormatOneInteger(const std::string& Format, int32_t Value) {
    std::string out;
    // The index of the argument that the next directive without an index takes; only 0 exists.
    int next = 0;
    size_t pos = 0;
    while (pos < Format.size()) {
        const char c = Format[pos++];
        if (c != '%') {
            out += c;
            continue;
        }
        if (pos < Format.size() && Format[pos] == '%') {
            out += '%';
            ++pos;
            continue;
        }
        // Digits before a ":" are the argument's index; without the ":" they are the width.
        int argument = next;
        const size_t digits = pos;
        int index = 0;
        if (ReadField(Format, pos, index) && pos > digits && pos < Format.size() &&
            Format[pos] == ':') {
            argument = index;
            ++pos;
        } else {
            pos = digits;
        }
        // The one flag is "-"; a "0" is the start of the width, so the fill is always blanks.
        Directive d;
        if (pos < Format.size() && Format[pos] == '-') {
            d.left = true;
            ++pos;
        }
        if (!ReadField(Format, pos, d.width))
            return std::nullopt;
        if (pos < Format.size() && Format[pos] == '.') {
            ++pos;
            if (!ReadField(Format, pos, d.precision))
                return std::nullopt;
        }
        if (pos >= Format.size() || (Format[pos] != 'd' && Format[pos] != 'D') || argument != 0)
            return std::nullopt;
        ++pos;
        next = argument + 1;
        out += Render(d, Value);
    }
    return out;
}

std::string WarningNoticeText(const std::string& MsgWarningText, int32_t Minutes) {
    if (auto text = FormatOneInteger(MsgWarningText, Minutes))
        return *text;
    return FormatOneInteger(DefaultMsgWarningText, Minutes).value_or(DefaultMsgWarningText);
}

}  // namespace zub
