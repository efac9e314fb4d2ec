#pragma once

#include <cstdint>
#include <string_view>

namespace ravolin::engine {

// The numeric value of a box's text: the leading decimal number, such as "80", "-3", "2.5",
// ".5" or "1e3", with blanks skipped wherever they stand ("1 2 0" is 120). Whatever follows
// the number is ignored, and a text that does not start with a number counts as 0. A number too
// large for a double counts as ±infinity, so the boxes' clamps treat it like any other value out of
// range. Full-width digits and the full-width space read as their ASCII forms ("１２０" is 120).
double numericValue(std::string_view text);

// Rounds towards minus infinity, saturating at the 16-bit range.
std::int16_t floorToInt16(double value);

// Rounds half to even (2.5 gives 2, 3.5 gives 4), saturating at the 16-bit range.
std::int16_t roundHalfEvenToInt16(double value);

} // namespace ravolin::engine
