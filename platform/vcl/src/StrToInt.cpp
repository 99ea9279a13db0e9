/*
 * Converts text to a 32-bit signed integer, or throws EConvertError quoting the text. Parse skips
 * leading spaces and tabs, then reads hexadecimal after a '$', 'x', 'X' or '0x' prefix and decimal
 * otherwise. Each parser returns an empty optional for anything it rejects, including any trailing
 * character.
 */
#include "vcl/StrToInt.h"

#include "vcl/Exception.h"

#include <optional>

namespace {

// Eight hex digits fill all 32 bits, so hex text can give any bit pattern: "$FFFFFFFF" becomes -1.
constexpr int MaxHexDigits = 8;
// The magnitude of the lowest int32. Negative text may reach it, positive text only one less.
constexpr std::uint64_t MagnitudeOfMin = 2147483648u;

int HexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Only spaces and tabs: any other control character before the number makes the text invalid.
bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

bool IsDecimalDigit(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

std::optional<std::int32_t> ParseHex(const QString& text, qsizetype pos) {
    const qsizetype digits = text.size() - pos;
    // Empty ("$" alone) or longer than eight digits fails. Leading zeros count, so "$000000001"
    // fails.
    if (digits < 1 || digits > MaxHexDigits)
        return std::nullopt;
    std::uint32_t value = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = HexValue(text.at(pos));
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ParseDecimal(const QString& text, qsizetype pos) {
    bool negative = false;
    if (pos < text.size() && (text.at(pos) == u'+' || text.at(pos) == u'-')) {
        negative = text.at(pos) == u'-';
        ++pos;
    }
    // A sign with no digits after it fails.
    if (pos == text.size())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        if (!IsDecimalDigit(text.at(pos)))
            return std::nullopt;
        magnitude = magnitude * 10 + (text.at(pos).unicode() - u'0');
        // Checked after every digit, so the 64-bit magnitude never exceeds 21474836489 and cannot
        // overflow.
        if (magnitude > MagnitudeOfMin)
            return std::nullopt;
    }
    if (negative)
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    // "2147483648" without a minus is out of range, while "-2147483648" has already returned
    // above.
    if (magnitude == MagnitudeOfMin)
        return std::nullopt;
    return static_cast<std::int32_t>(magnitude);
}

std::optional<std::int32_t> Parse(const QString& text) {
    qsizetype pos = 0;
    while (pos < text.size() && IsBlank(text.at(pos)))
        ++pos;
    if (pos == text.size())
        return std::nullopt;
    const QChar first = text.at(pos);
    if (first == u'$' || first == u'x' || first == u'X')
        return ParseHex(text, pos + 1);
    // A lone "0" stays decimal zero; only "0x" or "0X" switches to hex. A sign before a hex prefix
    // fails in the decimal parser.
    if (first == u'0' && pos + 1 < text.size() && (text.at(pos + 1) == u'x' || text.at(pos + 1) == u'X'))
        return ParseHex(text, pos + 2);
    return ParseDecimal(text, pos);
}

} // namespace

std::int32_t StrToInt(const QString& text) {
    if (const auto value = Parse(text))
        return *value;
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}
