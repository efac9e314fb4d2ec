#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravolin::app {

// What the user gave, as a message may repeat it on a terminal: control bytes (ESC and the
// rest, C1 controls too) and bytes that are not UTF-8 written as \xNN, so that nothing in it
// acts on the terminal.
std::string escapedText(std::string_view text);

// The same, cut after its first few dozen characters: a value is echoed to say which one was
// wrong, and a 50 MB value must not become a 50 MB line.
inline constexpr std::size_t kShownChars = 40;
std::string shownText(std::string_view text, std::size_t maxChars = kShownChars);

} // namespace ravolin::app
