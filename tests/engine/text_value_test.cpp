/*
 * Pins the two steps that turn typed text into a small whole number: numericValue reads a double
 * from the text, and floorToInt16 or roundHalfEvenToInt16 brings a double into sixteen bits. Each
 * step has its own table, and each row runs as a separate test. The tables share kInf: the first
 * shows which texts overflow to it, the second that such a value ends at the limits of the 16-bit
 * range.
 */
#include "engine/text_value.h"

#include "tests/fakes/case_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ravolin::engine {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The text is a std::string so that rows can be built by concatenation, such as an exponent of
// 5000 nines. The name becomes part of the test's name, so it must be unique in its table and hold
// only letters, digits and underscores.
struct ValueCase {
    const char* name;
    std::string text;
    double value;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ValueCase. Printing the name keeps ten thousand digits out of a failure message.
void PrintTo(const ValueCase& row, std::ostream* os) {
    *os << row.name;
}

class NumericValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(NumericValueTest, ReadsTheLeadingDecimalNumber) {
    // Exact comparison is intended: it also matches infinities, which a tolerance check could not.
    EXPECT_EQ(numericValue(GetParam().text), GetParam().value);
}

// Blanks are skipped even inside a number, so "- 2 . 5" reads as -2.5. Reading ends at the first
// character that cannot continue the number, and an exponent without digits is dropped: "7e+x"
// gives 7. Text with no leading number gives 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumericValueTest,
    ::testing::Values(
        ValueCase{"Empty", "", 0}, ValueCase{"Letters", "abc", 0}, ValueCase{"Zero", "0", 0},
        ValueCase{"Fraction", "0.7", 0.7}, ValueCase{"Half", "2.5", 2.5},
        ValueCase{"Integer", "80", 80}, ValueCase{"LeadingBlanksAndTrailingJunk", " 12x", 12},
        ValueCase{"Tab", "\t7", 7}, ValueCase{"Negative", "-3", -3},
        ValueCase{"ExplicitPlus", "+5", 5}, ValueCase{"PointFirst", ".5", 0.5},
        ValueCase{"PointLast", "5.", 5}, ValueCase{"LonePoint", ".", 0},
        ValueCase{"LoneSign", "-", 0}, ValueCase{"Exponent", "1e3", 1000},
        ValueCase{"NegativeExponent", "25e-1", 2.5}, ValueCase{"ExponentWithoutDigits", "1e", 1},
        ValueCase{"SignedExponentWithoutDigits", "7e+x", 7}, ValueCase{"Overflow", "1e400", kInf},
        ValueCase{"NegativeOverflow", "-1e400", -kInf}, ValueCase{"Underflow", "1e-400", 0},
        ValueCase{"UnderflowWithManyZeros", "0.000001e-400", 0},
        ValueCase{"HugeExponent", "1e" + std::string(5000, '9'), kInf},
        ValueCase{"LongDigitRun", std::string(10000, '9'), kInf},
        ValueCase{"LongFractionUnderflowsNothing", "0." + std::string(9998, '0'), 0},
        ValueCase{"BlanksWithinTheNumber", "1 2 0", 120},
        ValueCase{"BlanksBetweenDigits", " 8 0", 80},
        ValueCase{"BlanksAroundSignAndPoint", "- 2 . 5", -2.5},
        ValueCase{"BlanksInTheExponent", "1 e 3x", 1000}, ValueCase{"NoHexNoInfinity", "0x10", 0},
        ValueCase{"WordInf", "inf", 0}, ValueCase{"Comma", "80,5", 80},
        // What a Japanese input method types: full-width digits and blanks.
        ValueCase{"FullWidthDigits", "１２０", 120}, ValueCase{"FullWidthBeat", "３", 3},
        ValueCase{"FullWidthZeroAndNine", "９０", 90},
        ValueCase{"FullWidthSpaceWithin", "１　２０", 120},
        ValueCase{"FullWidthMixedWithAscii", "1２.5", 12.5},
        ValueCase{"FullWidthDigitThenJunk", "８０ｘ", 80},
        // Neighbours of the full-width digits are not digits: U+FF0F and U+FF1A.
        ValueCase{"FullWidthSlashIsNotADigit", "／1", 0},
        ValueCase{"FullWidthColonIsNotADigit", "1：2", 1},
        ValueCase{"TruncatedFullWidthDigit", "1\xEF\xBC", 1}),
    ravolin::test::CaseName{});

struct RoundCase {
    double value;
    std::int16_t floored;
    std::int16_t rounded;
};
void PrintTo(const RoundCase& row, std::ostream* os) {
    *os << row.value;
}

class IntegerConversionTest : public ::testing::TestWithParam<RoundCase> {};

// Both conversions run on the same value because they part at halves and below zero: -2.5 floors
// to -3 but rounds to the even -2.
TEST_P(IntegerConversionTest, FloorsAndRoundsHalfToEven) {
    EXPECT_EQ(floorToInt16(GetParam().value), GetParam().floored);
    EXPECT_EQ(roundHalfEvenToInt16(GetParam().value), GetParam().rounded);
}

// Ties go to the even neighbour, 2.5 to 2 and 3.5 to 4. Values beyond sixteen bits stop at the
// nearest limit instead of wrapping, so 40000 gives 32767.
INSTANTIATE_TEST_SUITE_P(
    Values, IntegerConversionTest,
    ::testing::Values(RoundCase{0.7, 0, 1}, RoundCase{2.5, 2, 2}, RoundCase{3.5, 3, 4},
                      RoundCase{0.5, 0, 0}, RoundCase{-0.5, -1, 0}, RoundCase{-2.5, -3, -2},
                      RoundCase{80.7, 80, 81}, RoundCase{6.5, 6, 6},
                      RoundCase{32767.4, 32767, 32767}, RoundCase{40000, 32767, 32767},
                      RoundCase{-40000, -32768, -32768}, RoundCase{kInf, 32767, 32767},
                      RoundCase{-kInf, -32768, -32768}));

} // namespace
} // namespace ravolin::engine
