/*
 * Turns the program's arguments into one CommandLine by a single pass from left to right. Help,
 * version or the first argument that cannot be accepted ends the pass at once, so later arguments
 * go unread. An unusable offset is no such end: its text is kept until the pass is over, and then
 * becomes a message while the run goes on. The toolkit's own options are collected in order for
 * the host to hand on. Offset text is read by the same parser that serves the settings file.
 */
#include "app/command_line.h"

#include "app/shown_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace ravolin::app {
namespace {

// The window toolkit's own options that take a value (it accepts them with one dash or two),
// and those that do not.
constexpr std::array<std::string_view, 8> kToolkitOptionsWithValue{
    "platform",   "platformtheme",   "display", "style",
    "stylesheet", "qwindowgeometry", "session", "qwindowtitle"};
// Names stand without dashes in both tables, because parseCommandLine strips one or two before it
// looks them up.
constexpr std::array<std::string_view, 3> kToolkitFlags{"reverse", "nograb", "dograb"};

template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
    for (auto n : names) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

// The range is spelled out as text here and in helpText, so a change of kMaxAvOffsetMs has to be
// made in both as well. The sentence is left open for the caller to add what happens instead.
std::string notAnOffset(std::string_view where, std::string_view value) {
    return std::string(where) + ": '" + shownText(value) +
           "' is not a number of ms from -200 to 200";
}

// Where an option's value would be the next argument: another option there is not taken as
// the value ("--av-offset --help" is a mistake, not an offset), while a negative number is.
bool looksLikeOption(std::string_view arg) {
    // A lone "-" is no option, and neither are "-5" and "-.5", which can be offsets; "-x" and
    // "--help" are.
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9') && arg[1] != '.';
}

std::string formatMs(double ms) {
    std::array<char, 32> text{};
    // to_chars writes the shortest digits that read back as the same double, so 20.0 shows as
    // "20". It adds no terminating null, hence the string is built from the two pointers.
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), ms);
    return error == std::errc{} ? std::string(text.data(), end) : std::string("?");
}

} // namespace

std::optional<double> parseAvOffset(std::string_view text) {
    // from_chars takes a minus sign but no plus, so "+20" has to lose its sign first.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Reading must stop exactly at the end, which turns away "20ms". from_chars also accepts "inf"
    // and "nan", and a NaN would pass the range test, since comparing it with 200 is false. Both
    // limits themselves are allowed: -200 and 200 are values.
    if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value) ||
        std::abs(value) > kMaxAvOffsetMs) {
        return std::nullopt;
    }
    return value;
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    const std::string avOffset = std::string("--") + kAvOffsetKey;
    const std::string midiOut = std::string("--") + kMidiOutKey;
    // Replaces whatever messages there are with exactly one, which main reads with front(). The
    // result is a copy of the line as filled so far.
    const auto refuse = [&line](std::string message) {
        line.action = CommandLine::Action::Refuse;
        line.messages = {std::move(message)};
        return line;
    };
    // The end of the list is tested first, so args[i + 1] is read only where it exists.
    const auto missingValue = [&args](std::size_t i) {
        return i + 1 == args.size() || looksLikeOption(args[i + 1]);
    };
    // The last --av-offset is the one that counts; a bad one before it is named but does not
    // take the default's place.
    std::optional<std::string> firstBadOffset;
    std::string lastOffsetText;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Messages about offsets are added after the loop, so "--av-offset=x --help" gives the
            // help without a complaint.
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (arg == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (arg == avOffset || arg.starts_with(avOffset + "=")) {
            // Only the bare option or the option with "=" gets this far, so a longer argument must
            // hold the "=". "--av-offset=" is joined with an empty text, which parseAvOffset then
            // turns down.
            const bool joined = arg.size() > avOffset.size();
            if (!joined && missingValue(i)) {
                return refuse(avOffset + " needs a value in ms, such as " + avOffset + "=20" +
                              (i + 1 < args.size() ? " (not '" + shownText(args[i + 1]) + "')"
                                                   : std::string()));
            }
            // The separate form steps i onto the value, so that the loop does not read it again as
            // an argument.
            lastOffsetText = joined ? arg.substr(avOffset.size() + 1) : args[++i];
            line.avOffsetGiven = true;
            // Assigned even when there is no value: in "--av-offset=20 --av-offset=x" the 20 is
            // dropped and the default applies.
            line.avOffsetMs = parseAvOffset(lastOffsetText);
            if (!line.avOffsetMs && !firstBadOffset) {
                firstBadOffset = lastOffsetText;
            }
            continue;
        }
        if (arg == midiOut || arg.starts_with(midiOut + "=")) {
            const bool joined = arg.size() > midiOut.size();
            // A JACK port's name never starts with a dash: that is the next option.
            if (!joined && (i + 1 == args.size() || args[i + 1].starts_with("-"))) {
                return refuse(midiOut + " needs a JACK port, such as " + midiOut +
                              "=synth:midi_in (or " + midiOut + "= for none)");
            }
            // "--midi-out=" stores an empty string, which is not the same as no value: it asks for
            // an unconnected JACK port, while no value leaves the choice to the settings file. A
            // repeated option overwrites the earlier one.
            line.midiOut = joined ? arg.substr(midiOut.size() + 1) : args[++i];
            continue;
        }
        const std::string_view name = std::string_view(arg).substr(arg.starts_with("--")  ? 2
                                                                   : arg.starts_with("-") ? 1
                                                                                          : 0);
        // The dash is checked again because a bare word such as "display" strips to the same name,
        // yet is no option.
        if (arg.starts_with("-") && isOneOf(name, kToolkitOptionsWithValue)) {
            if (missingValue(i)) {
                return refuse("'" + shownText(arg) + "' needs a value (see ravolin --help)");
            }
            // Option and value go in as neighbours, the form in which the toolkit expects them.
            line.toolkitArgs.push_back(arg);
            line.toolkitArgs.push_back(args[++i]);
            continue;
        }
        if (arg.starts_with("-") && isOneOf(name, kToolkitFlags)) {
            line.toolkitArgs.push_back(arg);
            continue;
        }
        return refuse((arg.starts_with("-") ? "unknown option '" : "unexpected argument '") +
                      shownText(arg) + "' (see ravolin --help)");
    }
    // At most one message comes out. For "x" then "20", the offset is 20 and the message names
    // "x"; for "x" then "y", there is no offset and only "y" is named. In the second branch
    // avOffsetMs holds a value, because a bad offset was seen and the last one was not bad.
    if (!line.avOffsetMs && line.avOffsetGiven) {
        line.messages.push_back(notAnOffset(avOffset, lastOffsetText) +
                                "; the ball is timed for one screen refresh");
    } else if (firstBadOffset) {
        line.messages.push_back(notAnOffset(avOffset, *firstBadOffset) + "; the last " + avOffset +
                                ", " + formatMs(*line.avOffsetMs) + " ms, is used");
    }
    return line;
}

// Ends with its own newline, as main prints it with fputs, which adds none.
std::string helpText() {
    return "Usage: ravolin [--av-offset=MS] [--midi-out=PORT]\n"
           "A metronome whose ball lands on each beat's mark as its click is heard.\n"
           "\n"
           "  --av-offset=MS  how much later than it is painted your screen shows a frame, in\n"
           "                  ms from -200 to 200 (default: one refresh period). Lower it if\n"
           "                  the ball lands before its click is heard, raise it if after.\n"
           "  --midi-out=PORT send the clicks and the tone to a JACK MIDI port (see\n"
           "                  jack_lsp -t) instead of the built-in synthesizer; empty:\n"
           "                  connect nothing, to patch it in a graph tool\n"
           "  --help          show this help and exit\n"
           "  --version       show the version and exit\n"
           "\n"
           "The same settings may stand in ~/.config/Ravolin/Ravolin.conf as av-offset=MS\n"
           "and midi-out=PORT; the command line wins. The window toolkit's own options\n"
           "(such as -platform xcb) are passed on to it.\n";
}

} // namespace ravolin::app
