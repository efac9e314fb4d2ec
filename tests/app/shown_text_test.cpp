/*
 * Checks the two ways of making text fit to print. shownText escapes control characters and broken
 * UTF-8 as \xNN and cuts the result after 40 characters, while escapedText is shown to escape a
 * long path without cutting it.
 */
#include "app/shown_text.h"

#include "tests/fakes/case_name.h"

#include <gtest/gtest.h>

#include <string>

namespace ravolin::app {
namespace {

struct ShownCase {
    const char* name;
    std::string text;
    std::string shown;
};
void PrintTo(const ShownCase& row, std::ostream* os) {
    *os << row.name;
}

class ShownTextTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownTextTest, EscapesWhatActsOnATerminalAndCutsLongValues) {
    EXPECT_EQ(shownText(GetParam().text), GetParam().shown);
}

// In the two C1 rows the literals are split because a hex escape takes in every hex digit after
// it: "\x9b2" would be read as one number. An escape covers each byte of a bad sequence, so
// "\xc2\x9b" becomes eight visible characters, while "\xc2\xa0" is a good character and passes.
INSTANTIATE_TEST_SUITE_P(
    Texts, ShownTextTest,
    ::testing::Values(
        ShownCase{"Plain", "abc 12", "abc 12"}, ShownCase{"Empty", "", ""},
        ShownCase{"Escape", "\x1b[31mred", "\\x1b[31mred"},
        ShownCase{"NewlineTabDelete", "a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},
        // U+009B is CSI to some terminals, in UTF-8 and as a bare byte alike.
        ShownCase{"C1ControlInUtf8",
                  "\xc2\x9b"
                  "2J",
                  "\\xc2\\x9b2J"},
        ShownCase{"BareCsiByte",
                  "\x9b"
                  "2J",
                  "\\x9b2J"},
        ShownCase{"Utf8PassesWhole", "１２０ é", "１２０ é"},
        ShownCase{"NoBreakSpaceIsNotAControl", "\xc2\xa0", "\xc2\xa0"},
        ShownCase{"TruncatedSequence", "a\xe3\x80", "a\\xe3\\x80"},
        ShownCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
        ShownCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        ShownCase{"FortyCharactersStayWhole", std::string(40, 'x'), std::string(40, 'x')},
        ShownCase{"LongerIsCut", std::string(1 << 20, 'x'), std::string(40, 'x') + "..."},
        // Cut between characters, never inside one.
        ShownCase{"CutBetweenWideCharacters",
                  [] {
                      std::string wide;
                      // One character more than the 40 that are kept. Each takes three bytes, so
                      // 123 bytes go in and 120 plus the dots come out: the limit counts
                      // characters, not bytes.
                      for (int i = 0; i < 41; ++i) {
                          wide += "０";
                      }
                      return wide;
                  }(),
                  [] {
                      std::string wide;
                      for (int i = 0; i < 40; ++i) {
                          wide += "０";
                      }
                      return wide + "...";
                  }()}),
    ravolin::test::CaseName{});

TEST(EscapedTextTest, KeepsTheWholeText) {
    // Far beyond the 40 characters at which shownText cuts, with one bad byte near the end to show
    // that escaping reaches that far.
    const std::string path = "/home/" + std::string(300, 'a') + "\xff/Ravolin.conf";
    EXPECT_EQ(escapedText(path), "/home/" + std::string(300, 'a') + "\\xff/Ravolin.conf");
}

} // namespace
} // namespace ravolin::app
