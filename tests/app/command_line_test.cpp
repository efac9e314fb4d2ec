/*
 * Argument lists go through parseCommandLine, and the returned CommandLine is compared field by
 * field: the action, the offset in ms, the words left for the toolkit, the MIDI port and the
 * messages. Two tables of rows drive most of this, each row running as a test case of its own
 * under its own name. A plain test beside them looks at whether an offset was given at all, apart
 * from whether it could be used. The rows share no state, so they can run in any order or alone.
 */
#include "app/command_line.h"

#include "tests/fakes/case_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ravolin::app {
namespace {

using Action = CommandLine::Action;

// Rows fill this by position, so a field put in the middle shifts the meaning of what follows it
// in each row. In avOffsetMs, nullopt means that no usable offset came out, which is not the same
// as 0: "--av-offset=0" has to give a present 0.
struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    Action action;
    std::optional<double> avOffsetMs;
    std::vector<std::string> toolkitArgs;
    const char* says; // part of the one line printed; empty: nothing
};
// gtest finds this by the type of its argument, so it has to stay in the namespace of the struct.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const ArgsCase& row, std::ostream* os) {
    *os << row.name;
}

// Holds nothing itself: it ties the row type to the suite name that TEST_P and
// INSTANTIATE_TEST_SUITE_P both use.
class CommandLineTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(CommandLineTest, ReadsTheOptionsAndRefusesTheRest) {
    const ArgsCase& row = GetParam();
    const CommandLine line = parseCommandLine(row.args);
    EXPECT_EQ(line.action, row.action);
    // Exact comparison is enough for a double here, because the offsets in the rows, such as -12.5
    // and -0.5, have an exact binary form. Two optionals are also equal when both are empty.
    EXPECT_EQ(line.avOffsetMs, row.avOffsetMs);
    EXPECT_EQ(line.toolkitArgs, row.toolkitArgs);
    // Reads the first character, so says must be "" and not null in a row that expects silence.
    if (*row.says) {
        // ASSERT and not EXPECT: with no message at all, messages[0] below would read past the end
        // of the vector.
        ASSERT_EQ(line.messages.size(), 1u);
        EXPECT_NE(line.messages[0].find(row.says), std::string::npos) << line.messages[0];
    } else {
        EXPECT_TRUE(line.messages.empty());
    }
}

// Run together with a message means that the value was dropped but the program still starts, while
// the Refuse rows all expect a message. A number has to fill the whole word, so "20ms" gives no
// offset. A bad last offset does not bring back an earlier good one: 10 followed by "bad" ends as
// nullopt. In the toolkit row, "-platform" and "--style" take the word after them and "-reverse"
// takes none; "--av-offset=5" is lifted out from between them and the rest keep their order.
INSTANTIATE_TEST_SUITE_P(
    Args, CommandLineTest,
    ::testing::Values(
        ArgsCase{"None", {}, Action::Run, std::nullopt, {}, ""},
        ArgsCase{"AvOffset", {"--av-offset=20"}, Action::Run, 20, {}, ""},
        ArgsCase{"AvOffsetAsTwoWords", {"--av-offset", "-12.5"}, Action::Run, -12.5, {}, ""},
        ArgsCase{"AvOffsetZero", {"--av-offset=0"}, Action::Run, 0, {}, ""},
        ArgsCase{"AvOffsetAtTheLimit", {"--av-offset=+200"}, Action::Run, 200, {}, ""},
        // A value that cannot be used: one line, the default, and the program runs.
        ArgsCase{"AvOffsetNotANumber", {"--av-offset=abc"}, Action::Run, std::nullopt, {}, "'abc'"},
        ArgsCase{"AvOffsetTooLarge", {"--av-offset=250"}, Action::Run, std::nullopt, {}, "'250'"},
        ArgsCase{
            "AvOffsetTrailingText", {"--av-offset=20ms"}, Action::Run, std::nullopt, {}, "'20ms'"},
        ArgsCase{"AvOffsetEmpty", {"--av-offset="}, Action::Run, std::nullopt, {}, "''"},
        ArgsCase{"AvOffsetInfinite", {"--av-offset=inf"}, Action::Run, std::nullopt, {}, "'inf'"},
        ArgsCase{"AvOffsetWithoutItsValue",
                 {"--av-offset"},
                 Action::Refuse,
                 std::nullopt,
                 {},
                 "needs a value"},
        // The last --av-offset counts, and what is said is about the value used.
        ArgsCase{
            "LastOffsetWinsOverABadOne",
            {"--av-offset=bad", "--av-offset=10"},
            Action::Run,
            10,
            {},
            "'bad' is not a number of ms from -200 to 200; the last --av-offset, 10 ms, is used"},
        ArgsCase{"LastOffsetWinsOverAGoodOne",
                 {"--av-offset=10", "--av-offset", "-20"},
                 Action::Run,
                 -20,
                 {},
                 ""},
        ArgsCase{"LastOffsetBadAfterAGoodOne",
                 {"--av-offset=10", "--av-offset=bad"},
                 Action::Run,
                 std::nullopt,
                 {},
                 "'bad' is not a number of ms from -200 to 200; the ball is timed for one screen"},
        // An option where a value belongs is a mistake, not the value; a negative number is not.
        ArgsCase{"AnotherOptionAsTheOffset",
                 {"--av-offset", "--help"},
                 Action::Refuse,
                 std::nullopt,
                 {},
                 "--av-offset needs a value in ms, such as --av-offset=20 (not '--help')"},
        ArgsCase{"ShortOptionAsTheOffset",
                 {"--av-offset", "-h"},
                 Action::Refuse,
                 std::nullopt,
                 {},
                 "needs a value"},
        ArgsCase{"NegativeFractionAsTheOffset", {"--av-offset", "-.5"}, Action::Run, -0.5, {}, ""},
        ArgsCase{"AnOptionAsAToolkitValue",
                 {"-platform", "--av-offset=3"},
                 Action::Refuse,
                 std::nullopt,
                 {},
                 "'-platform' needs a value"},
        ArgsCase{"ToolkitOptionWithoutItsValue",
                 {"--style"},
                 Action::Refuse,
                 std::nullopt,
                 {},
                 "'--style' needs a value"},
        // What is echoed is cut short, and control bytes reach no terminal.
        ArgsCase{"EscapeBytesInTheOffset",
                 {"--av-offset=\x1b[2J\x9b"},
                 Action::Run,
                 std::nullopt,
                 {},
                 "'\\x1b[2J\\x9b'"},
        ArgsCase{"HugeOffset",
                 {"--av-offset=" + std::string(1 << 20, '7')},
                 Action::Run,
                 std::nullopt,
                 {},
                 "'7777777777777777777777777777777777777777...' is not"},
        ArgsCase{"EscapeBytesInAnUnknownOption",
                 {"--x\x1b]0;pwned\x07"},
                 Action::Refuse,
                 std::nullopt,
                 {},
                 "unknown option '--x\\x1b]0;pwned\\x07'"},
        ArgsCase{"Help", {"--help"}, Action::Help, std::nullopt, {}, ""},
        ArgsCase{"ShortHelpAfterAnother", {"--av-offset=3", "-h"}, Action::Help, 3, {}, ""},
        ArgsCase{"Version", {"--version"}, Action::Version, std::nullopt, {}, ""},
        ArgsCase{"UnknownOption",
                 {"--loud"},
                 Action::Refuse,
                 std::nullopt,
                 {},
                 "unknown option '--loud'"},
        ArgsCase{"StrayArgument",
                 {"song.mid"},
                 Action::Refuse,
                 std::nullopt,
                 {},
                 "unexpected argument 'song.mid'"},
        // The toolkit's own options go to it, with their values.
        ArgsCase{"ToolkitOptions",
                 {"-platform", "xcb", "--av-offset=5", "--style", "Fusion", "-reverse"},
                 Action::Run,
                 5,
                 {"-platform", "xcb", "--style", "Fusion", "-reverse"},
                 ""}),
    ravolin::test::CaseName{});

// A bad offset on the command line still decides over the settings file: the default is used,
// as the message says, not the file's value.
TEST(CommandLineOffsetTest, AGivenOffsetDecidesEvenWhenBad) {
    // The flag is set although the same argument yields no offset in the table above, so a caller
    // can tell a bad offset from an absent one.
    EXPECT_TRUE(parseCommandLine({"--av-offset=abc"}).avOffsetGiven);
    EXPECT_TRUE(parseCommandLine({"--av-offset=5"}).avOffsetGiven);
    // Words meant for the toolkit do not count as an offset.
    EXPECT_FALSE(parseCommandLine({"-platform", "xcb"}).avOffsetGiven);
}

} // namespace
} // namespace ravolin::app

namespace ravolin::app {
namespace {

// midiOut has three outcomes to tell apart: nullopt when no port was named, "" when the option was
// given with nothing after the equals sign, and otherwise the port's name.
struct MidiOutCase {
    const char* name;
    std::vector<std::string> args;
    CommandLine::Action action;
    std::optional<std::string> midiOut;
};
void PrintTo(const MidiOutCase& row, std::ostream* os) {
    *os << row.name;
}

class MidiOutOptionTest : public ::testing::TestWithParam<MidiOutCase> {};

TEST_P(MidiOutOptionTest, NamesTheJackPortOrNone) {
    const MidiOutCase& row = GetParam();
    const CommandLine line = parseCommandLine(row.args);
    EXPECT_EQ(line.action, row.action);
    // Compares the whole name, so the blanks, brackets and colons in "a2j:Drums [20] (playback):
    // in" have to come through unchanged.
    EXPECT_EQ(line.midiOut, row.midiOut);
    // Only refused rows have their message checked; an accepted row makes no claim about messages.
    if (row.action == CommandLine::Action::Refuse) {
        // Stops here when the count is wrong, since the next line indexes the first message.
        ASSERT_EQ(line.messages.size(), 1u);
        EXPECT_NE(line.messages[0].find("--midi-out needs a JACK port"), std::string::npos);
    }
}

using Action = CommandLine::Action;
// The option takes its value after an equals sign or as the next word, but a next word that is
// itself an option is refused and not taken as a port. Given twice, the later one is kept: "a:in"
// then "b:in" gives "b:in". The lambda turns the row's name into the test's name, so names must be
// unique and made of letters, digits and underscores, as gtest demands.
INSTANTIATE_TEST_SUITE_P(
    Args, MidiOutOptionTest,
    ::testing::Values(
        MidiOutCase{"Absent", {}, Action::Run, std::nullopt},
        MidiOutCase{"Joined", {"--midi-out=synth:midi_in"}, Action::Run, "synth:midi_in"},
        MidiOutCase{"TwoWords",
                    {"--midi-out", "a2j:Drums [20] (playback): in"},
                    Action::Run,
                    "a2j:Drums [20] (playback): in"},
        // Empty: the port opens and is connected to nothing.
        MidiOutCase{"Empty", {"--midi-out="}, Action::Run, ""},
        MidiOutCase{"LastWins", {"--midi-out=a:in", "--midi-out=b:in"}, Action::Run, "b:in"},
        MidiOutCase{"BesideAvOffset", {"--av-offset=5", "--midi-out=a:in"}, Action::Run, "a:in"},
        MidiOutCase{"WithoutItsValue", {"--midi-out"}, Action::Refuse, std::nullopt},
        MidiOutCase{"AnotherOptionAsItsValue",
                    {"--midi-out", "--av-offset=5"},
                    Action::Refuse,
                    std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace ravolin::app
