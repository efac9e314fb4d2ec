#include "engine/text_value.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

namespace ravolin::engine {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// In UTF-8: U+3000 IDEOGRAPHIC SPACE, and U+FF10 to U+FF19, the full-width digits, which
// differ only in their last byte.
constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";
constexpr std::string_view kFullWidthDigitLead = "\xEF\xBC";
constexpr char kFullWidthZeroLast = '\x90';
constexpr char kFullWidthNineLast = '\x99';

// The pieces of a leading decimal number: [sign] digits [. digits] [e [sign] digits].
struct DecimalNumber {
    bool negative = false;
    std::string_view integerDigits;
    std::string_view fractionDigits;
    long exponent = 0;             // saturated: a 10,000-digit exponent is simply huge
    std::string_view unsignedText; // what from_chars reads
};

std::string_view takeDigits(std::string_view text, std::size_t& i) {
    const std::size_t start = i;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
    }
    return text.substr(start, i - start);
}

bool scanNumber(std::string_view text, DecimalNumber& number) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        number.negative = text[i] == '-';
        ++i;
    }
    const std::size_t start = i;
    number.integerDigits = takeDigits(text, i);
    if (i < text.size() && text[i] == '.') {
        ++i;
        number.fractionDigits = takeDigits(text, i);
    }
    if (number.integerDigits.empty() && number.fractionDigits.empty()) {
        return false;
    }
    // An exponent counts only when digits follow it: "1e" and "1e+" are 1.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        const bool down = j < text.size() && text[j] == '-';
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        const std::string_view digits = takeDigits(text, j);
        if (!digits.empty()) {
            i = j;
            for (char c : digits) {
                number.exponent =
                    number.exponent < 100'000 ? number.exponent * 10 + (c - '0') : number.exponent;
            }
            number.exponent = down ? -number.exponent : number.exponent;
        }
    }
    number.unsignedText = text.substr(start, i - start);
    return true;
}

// For a number out of a double's range: does it overflow (rather than underflow)?
bool isHuge(const DecimalNumber& number) {
    const auto significant = number.integerDigits.find_first_not_of('0');
    long power = 0; // decimal exponent of the first significant digit
    if (significant != std::string_view::npos) {
        power = static_cast<long>(number.integerDigits.size() - significant) - 1;
    } else {
        const auto inFraction = number.fractionDigits.find_first_not_of('0');
        power = -static_cast<long>(inFraction) - 1;
    }
    return power + number.exponent > 0;
}

std::int16_t saturateToInt16(double value) {
    constexpr auto lowest = std::numeric_limits<std::int16_t>::min();
    constexpr auto highest = std::numeric_limits<std::int16_t>::max();
    if (value <= lowest) {
        return lowest;
    }
    if (value >= highest) {
        return highest;
    }
    return static_cast<std::int16_t>(value);
}

} // namespace

double numericValue(std::string_view text) {
    // Blanks are skipped wherever they stand, within the number too: "1 2 0" reads as 120.
    // A Japanese input method types digits and blanks in their full-width forms; they read
    // as the ASCII ones, so that "１２０" is 120 and not 0.
    std::string compact;
    compact.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with(kFullWidthSpace)) {
            i += kFullWidthSpace.size() - 1;
        } else if (rest.size() >= 3 && rest.starts_with(kFullWidthDigitLead) &&
                   rest[2] >= kFullWidthZeroLast && rest[2] <= kFullWidthNineLast) {
            compact.push_back(static_cast<char>('0' + (rest[2] - kFullWidthZeroLast)));
            i += 2;
        } else if (!isBlank(text[i])) {
            compact.push_back(text[i]);
        }
    }
    DecimalNumber number;
    if (!scanNumber(compact, number)) {
        return 0;
    }
    // from_chars ignores the locale, which strtod would not.
    double value = 0;
    const auto* first = number.unsignedText.data();
    const auto result = std::from_chars(first, first + number.unsignedText.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        value = isHuge(number) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return number.negative ? -value : value;
}

std::int16_t floorToInt16(double value) {
    return saturateToInt16(std::floor(value));
}

std::int16_t roundHalfEvenToInt16(double value) {
    // nearbyint rounds half to even in the default rounding mode.
    return saturateToInt16(std::nearbyint(value));
}

} // namespace ravolin::engine
