/*
 * Turns arbitrary bytes into text that can be printed, walking the input one character at a time.
 * Each step measures the UTF-8 sequence at the current position, then either copies it unchanged
 * or writes its bytes as hexadecimal escapes. Both public functions share that one loop and differ
 * only in the limit they give it.
 */
#include "app/shown_text.h"

#include <array>
#include <cstdint>

namespace ravolin::app {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 if there is none.
std::size_t utf8Length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // Read without a length check, so `text` must not be empty; the loop in shownText sees to
    // that.
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    } else {
        // Continuation bytes, C0 and C1 (which could only start overlong forms) and F5 upwards
        // cannot begin a sequence.
        return 0;
    }
    // The length is tested first, so byte(1) is not read past the end. Only the second byte has a
    // narrowed range: E0 80 80 fails here because 80 is below A0.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

bool isControl(std::string_view character) {
    const auto lead = static_cast<std::uint8_t>(character[0]);
    if (character.size() == 1) {
        return lead < 0x20 || lead == 0x7F;
    }
    // U+0080 to U+009F: a terminal may take U+009B as CSI.
    return character.size() == 2 && lead == 0xC2 && static_cast<std::uint8_t>(character[1]) < 0xA0;
}

void appendEscaped(std::string& out, std::string_view bytes) {
    constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                        '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    for (char c : bytes) {
        // Made unsigned before the shift, as a negative char would give a negative index. ESC,
        // 0x1B, comes out as \x1b.
        const auto value = static_cast<std::uint8_t>(c);
        out += "\\x";
        out += kHex[value >> 4];
        out += kHex[value & 0xF];
    }
}

} // namespace

std::string shownText(std::string_view text, std::size_t maxChars) {
    std::string out;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < text.size() && chars < maxChars) {
        const std::size_t length = utf8Length(text.substr(i));
        // A malformed sequence gives up just its first byte, so decoding can pick up again at the
        // very next one.
        const std::string_view character = text.substr(i, length == 0 ? 1 : length);
        if (length == 0 || isControl(character)) {
            appendEscaped(out, character);
        } else {
            out += character;
        }
        i += character.size();
        // The limit counts input characters, not output: an escaped byte prints as four characters
        // but costs one.
        ++chars;
    }
    if (i < text.size()) {
        out += "...";
    }
    return out;
}

std::string escapedText(std::string_view text) {
    // Each character takes at least one byte, so a limit of text.size() cannot cut anything off or
    // add the dots.
    return shownText(text, text.size());
}

} // namespace ravolin::app
