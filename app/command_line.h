#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravolin::app {

// The one setting a user may need: how much later than it is painted a frame is seen, in ms
// (a compositor, the screen itself), so that the ball lands as its click is heard.
inline constexpr const char* kAvOffsetKey = "av-offset";
inline constexpr double kMaxAvOffsetMs = 200;

// Where the clicks and the tone go instead of the embedded synthesizer: a JACK port, by its
// full name; empty: a JACK MIDI output connected to nothing, for a user who patches it.
inline constexpr const char* kMidiOutKey = "midi-out";

// A value of av-offset, as typed: a number of ms from -200 to 200; none for anything else.
std::optional<double> parseAvOffset(std::string_view text);

struct CommandLine {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    // Whether --av-offset was given, usable or not: either way it decides over the file.
    bool avOffsetGiven = false;
    std::optional<double> avOffsetMs;
    std::optional<std::string> midiOut;
    // Arguments left for the window toolkit (its own options, such as -platform xcb), after
    // the program's name.
    std::vector<std::string> toolkitArgs;
    // One line each: a value that cannot be used, so the default stands; or, for Refuse, why.
    std::vector<std::string> messages;
};

// The arguments after the program's name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

std::string helpText();

} // namespace ravolin::app
