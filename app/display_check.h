#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravolin::app {

// What the window toolkit said while it looked for a window system: the platforms it had no
// plugin for, those whose plugin could not reach a display, and the platforms it knows.
struct DisplayAttempts {
    std::vector<std::string> notFound;
    std::vector<std::string> failed;
    std::vector<std::string> known;
};

// The displays the session names.
struct DisplayEnvironment {
    std::optional<std::string> x11Display;     // DISPLAY
    std::optional<std::string> waylandDisplay; // WAYLAND_DISPLAY
};

DisplayEnvironment displayEnvironment();

// The window platform the program asks for where the user chose none: X11 wherever a DISPLAY
// is set, through XWayland on a Wayland desktop, with Wayland as the fallback. There the
// windows go where the layout puts them and the X server moves the ball, for a fraction of
// the processor that Qt's Wayland plugin takes. None: the toolkit's own choice.
std::optional<std::string> platformToAskFor(const DisplayEnvironment& environment, bool userChose);
// Whether the toolkit's arguments choose a platform (-platform NAME).
bool choosesPlatform(const std::vector<std::string>& toolkitArgs);

// Keeps what one of the toolkit's messages says about a platform; others change nothing.
void noteToolkitMessage(DisplayAttempts& attempts, std::string_view text);

// Why no window came, in one line: what is missing, and what to do about it.
std::string whyNoDisplay(const DisplayAttempts& attempts, const DisplayEnvironment& environment);

} // namespace ravolin::app
