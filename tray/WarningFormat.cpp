#include "tray/WarningFormat.h"

#include <cstdlib>

#include "shared/ZubShared.h"

namespace zub {

namespace {

struct Directive {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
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
    std::string sign = wide < 0 ? "-" : d.plus ? "+" : d.space ? " " : "";
    const size_t length = sign.size() + digits.size();
    if (static_cast<int>(length) >= d.width)
        return sign + digits;
    const size_t fill = static_cast<size_t>(d.width) - length;
    if (d.left)
        return sign + digits + std::string(fill, ' ');
    if (d.zero && d.precision < 0)
        return sign + std::string(fill, '0') + digits;
    return std::string(fill, ' ') + sign + digits;
}

}  // namespace

std::optional<std::string> FormatOneInteger(const std::string& Format, int32_t Value) {
    std::string out;
    bool used = false;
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
        Directive d;
        for (; pos < Format.size(); ++pos) {
            const char flag = Format[pos];
            if (flag == '-')
                d.left = true;
            else if (flag == '+')
                d.plus = true;
            else if (flag == ' ')
                d.space = true;
            else if (flag == '0')
                d.zero = true;
            else
                break;
        }
        if (!ReadField(Format, pos, d.width))
            return std::nullopt;
        if (pos < Format.size() && Format[pos] == '.') {
            ++pos;
            if (!ReadField(Format, pos, d.precision))
                return std::nullopt;
        }
        if (pos >= Format.size() || (Format[pos] != 'd' && Format[pos] != 'D') || used)
            return std::nullopt;
        ++pos;
        used = true;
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
