/*
 * Checks StrToInt against a table of texts. Each Case pairs a UTF-16 text either with the int32 it
 * must yield or with no value, meaning the conversion must throw EConvertError. One parameterised
 * test runs every case. On success it compares the result; on failure it checks that the message
 * quotes the text exactly and that what() carries the same message. The three suites cover decimal
 * bounds and leading zeros, hexadecimal prefixes and bit patterns, and leading blanks, signs and
 * trailing characters.
 */
#include "vcl/StrToInt.h"
#include "vcl/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>

namespace {

// The int32 limits, -2147483648 and 2147483647, against which the boundary cases are written.
constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();

struct Case {
    const char16_t* text;
    // Empty means the text must be rejected.
    std::optional<std::int32_t> value;
};

// Lets gtest name a failing case by its quoted text instead of printing the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << '"' << QString::fromUtf16(c.text).toStdString() << '"';
}

class StrToIntTest : public testing::TestWithParam<Case> {};

TEST_P(StrToIntTest, ConvertsOrRaisesConvertError) {
    // Texts are kept as UTF-16 literals so the non-ASCII cases reach StrToInt unchanged.
    const QString text = QString::fromUtf16(GetParam().text);
    if (GetParam().value) {
        EXPECT_EQ(StrToInt(text), *GetParam().value);
        return;
    }
    try {
        StrToInt(text);
        ADD_FAILURE() << "no EConvertError";
    } catch (const EConvertError& error) {
        // The message wraps the whole input, leading blanks included, in single quotes, so "5 " is
        // quoted with its trailing space.
        EXPECT_EQ(error.Message(), u'\'' + text + QStringLiteral("' is not a valid integer value"));
        EXPECT_EQ(QString::fromUtf8(error.what()), error.Message());
    }
}

// Leading zeros do not count toward the range: twenty digits still give Max. One past either
// bound, and 4294967296 (2^32), must fail rather than wrap.
INSTANTIATE_TEST_SUITE_P(Decimal, StrToIntTest,
                         testing::Values(Case{u"5", 5}, Case{u"0", 0}, Case{u"-0", 0}, Case{u"+5", 5},
                                         Case{u"-5", -5}, Case{u"007", 7}, Case{u"2147483647", Max},
                                         Case{u"-2147483648", Min}, Case{u"+2147483647", Max},
                                         Case{u"00000000002147483647", Max},
                                         Case{u"-00000000002147483648", Min}, Case{u"2147483648", {}},
                                         Case{u"-2147483649", {}}, Case{u"+2147483648", {}},
                                         Case{u"99999999999999999999999", {}}, Case{u"4294967296", {}}));

// Hex takes x, X, $, 0x or 0X before at most eight digits, read as a 32-bit pattern: $FFFFFFFF is
// -1 and $80000000 is Min. Nine digits fail even when the value would fit ($000000001). No sign
// may stand before or after the prefix.
INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, StrToIntTest,
    testing::Values(Case{u"x1E", 30}, Case{u"X1e", 30}, Case{u"$1E", 30}, Case{u"0x1E", 30},
                    Case{u"0X1e", 30}, Case{u"$ff", 255}, Case{u"$FFFFFFFF", -1}, Case{u"$80000000", Min},
                    Case{u"0x7FFFFFFF", Max}, Case{u"$00000001", 1}, Case{u"$0", 0}, Case{u"$100000000", {}},
                    Case{u"$000000001", {}}, Case{u"0x123456789", {}}, Case{u"-$5", {}}, Case{u"+$5", {}},
                    Case{u"-0x5", {}}, Case{u"+x5", {}}, Case{u"0x", {}}, Case{u"$", {}}, Case{u"x", {}},
                    Case{u"X", {}}, Case{u"0x1G", {}}, Case{u"$-5", {}}, Case{u"0x+5", {}}, Case{u"$ 5", {}},
                    Case{u"00x5", {}}, Case{u"0 x5", {}}, Case{u"$$5", {}}, Case{u"0xx5", {}}));

// Only spaces and tabs may lead. Line breaks, other control characters, a non-breaking space and
// non-ASCII digits all fail, and nothing may trail, not even a blank.
INSTANTIATE_TEST_SUITE_P(
    BlanksAndRest, StrToIntTest,
    testing::Values(Case{u"  42", 42}, Case{u"\t 7", 7}, Case{u" \t\t-3", -3}, Case{u"\n7", {}},
                    Case{u"\r7", {}}, Case{u" \r\n7", {}}, Case{u"\u0001-3", {}}, Case{u"\t\u001f5", {}},
                    Case{u"\v5", {}}, Case{u"\f5", {}}, Case{u"   $A", 10}, Case{u" 0x10", 16},
                    Case{u"5 ", {}}, Case{u"5\t", {}}, Case{u"", {}}, Case{u"   ", {}}, Case{u"+", {}},
                    Case{u"-", {}}, Case{u"+ 5", {}}, Case{u"+-5", {}}, Case{u"--5", {}}, Case{u"5a", {}},
                    Case{u"1e3", {}}, Case{u"1,000", {}}, Case{u"1.0", {}}, Case{u"\u00a05", {}},
                    Case{u"\u0663", {}}, Case{u"\uff15", {}}, Case{u"'5'", {}}, Case{u"%1", {}}));

} // namespace
