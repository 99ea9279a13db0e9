// StrToInt against a reference written straight from its rules; any difference, in the value or in the
// error's message, stops the fuzzer.
#include "vcl/Exception.h"
#include "vcl/StrToInt.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

struct Outcome {
    std::optional<std::int32_t> value;
    QString message;
    bool operator==(const Outcome&) const = default;
};

bool IsBlank(char16_t c) {
    // Blanks are spaces and tabs; no other control character.
    return c == u' ' || c == u'\t';
}

int HexDigit(char16_t c) {
    const QString digits = QStringLiteral("0123456789abcdef");
    const qsizetype at = digits.indexOf(QChar(c), 0, Qt::CaseInsensitive);
    return static_cast<int>(at);
}

// "$", "x", "X", "0x" or "0X", then one to eight hexadecimal digits; the 32 bits are the value.
std::optional<std::int32_t> Hexadecimal(QStringView rest) {
    qsizetype prefix = 0;
    if (rest.startsWith(u'$') || rest.startsWith(u'x') || rest.startsWith(u'X'))
        prefix = 1;
    else if (rest.startsWith(u"0x") || rest.startsWith(u"0X"))
        prefix = 2;
    else
        return std::nullopt;
    const QStringView digits = rest.mid(prefix);
    if (digits.isEmpty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t bits = 0;
    for (QChar c : digits) {
        const int d = HexDigit(c.unicode());
        if (d < 0)
            return std::nullopt;
        bits = bits * 16 + static_cast<std::uint32_t>(d);
    }
    return static_cast<std::int32_t>(bits);
}

// An optional sign, then decimal digits whose value lies within 32 signed bits.
std::optional<std::int32_t> Decimal(QStringView rest) {
    const bool negative = rest.startsWith(u'-');
    if (negative || rest.startsWith(u'+'))
        rest = rest.mid(1);
    if (rest.isEmpty())
        return std::nullopt;
    for (QChar c : rest)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    while (rest.size() > 1 && rest.front() == u'0')
        rest = rest.mid(1);
    // Compared as digit strings of equal length: no arithmetic that could overflow.
    const QString limit = negative ? QStringLiteral("2147483648") : QStringLiteral("2147483647");
    if (rest.size() > limit.size() || (rest.size() == limit.size() && rest.toString() > limit))
        return std::nullopt;
    const long long magnitude = rest.toString().toLongLong();
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

Outcome Reference(const QString& text) {
    qsizetype start = 0;
    while (start < text.size() && IsBlank(text.at(start).unicode()))
        ++start;
    const QStringView rest = QStringView(text).mid(start);
    if (auto value = Hexadecimal(rest))
        return {value, {}};
    if (rest.startsWith(u'$') || rest.startsWith(u'x') || rest.startsWith(u'X') || rest.startsWith(u"0x") ||
        rest.startsWith(u"0X")) {
        // A prefix makes the text hexadecimal or nothing.
    } else if (auto value = Decimal(rest)) {
        return {value, {}};
    }
    return {std::nullopt, QStringLiteral("'") + text + QStringLiteral("' is not a valid integer value")};
}

Outcome Actual(const QString& text) {
    try {
        return {StrToInt(text), {}};
    } catch (const EConvertError& error) {
        return {std::nullopt, error.Message()};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every other input is read as UTF-16, so that characters beyond Latin-1 are tried too.
    QString text;
    if (size % 2 == 0) {
        text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    } else {
        std::u16string units(size / 2, u'\0');
        std::memcpy(units.data(), data + 1, units.size() * sizeof(char16_t));
        text = QString::fromStdU16String(units);
    }
    const Outcome expected = Reference(text);
    const Outcome actual = Actual(text);
    if (!(expected == actual)) {
        std::fprintf(stderr, "StrToInt(\"%s\"): expected %s%s, got %s%s\n", text.toUtf8().constData(),
                     expected.value ? QString::number(*expected.value).toUtf8().constData() : "error ",
                     expected.message.toUtf8().constData(),
                     actual.value ? QString::number(*actual.value).toUtf8().constData() : "error ",
                     actual.message.toUtf8().constData());
        std::abort();
    }
    return 0;
}
