/*
 * Decides which window platform to ask the toolkit for and, if none starts, explains why in one
 * line. Before the toolkit starts, the session's display variables and the user's own choice
 * settle the request. While it starts, each of its messages is passed to noteToolkitMessage, which
 * gathers platform names in a DisplayAttempts. On the fatal message the host notes that text first
 * and then has whyNoDisplay weigh the names against the variables, since the list of known
 * platforms comes in that last text.
 */
#include "app/display_check.h"

#include <algorithm>
#include <cstdlib>

namespace ravolin::app {
namespace {

// A variable set to nothing counts as unset. The value is copied, so later changes to the
// environment do not reach it.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// The quoted name after `prefix` in `text`, if the text starts with it.
std::optional<std::string> quotedAfter(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix)) {
        return std::nullopt;
    }
    text.remove_prefix(prefix.size());
    // Without a closing quote the name may be cut short, so none is returned.
    const auto end = text.find('"');
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(text.substr(0, end));
}

// A prefix test, so that variants such as "wayland-egl" count too.
bool isWayland(const std::string& platform) {
    return platform.starts_with("wayland");
}

bool any(const std::vector<std::string>& names, bool (*which)(const std::string&)) {
    return std::any_of(names.begin(), names.end(), which);
}

bool isX11(const std::string& platform) {
    return platform == "xcb";
}

// Neither of the two platforms that platformToAskFor can request.
bool isOther(const std::string& platform) {
    return !isWayland(platform) && !isX11(platform);
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string line;
    for (const auto& part : parts) {
        if (!line.empty()) {
            line += separator;
        }
        line += part;
    }
    return line;
}

} // namespace

DisplayEnvironment displayEnvironment() {
    return {variable("DISPLAY"), variable("WAYLAND_DISPLAY")};
}

std::optional<std::string> platformToAskFor(const DisplayEnvironment& environment, bool userChose) {
    // Without DISPLAY nothing is asked for, even where WAYLAND_DISPLAY is set: the toolkit then
    // chooses by itself.
    if (userChose || !environment.x11Display) {
        return std::nullopt;
    }
    // Should the X server not answer, a live Wayland display still gets the window.
    return environment.waylandDisplay ? "xcb;wayland" : "xcb";
}

bool choosesPlatform(const std::vector<std::string>& toolkitArgs) {
    return std::any_of(toolkitArgs.begin(), toolkitArgs.end(), [](const std::string& arg) {
        return arg == "-platform" || arg == "--platform" || arg.starts_with("-platform=") ||
               arg.starts_with("--platform=");
    });
}

void noteToolkitMessage(DisplayAttempts& attempts, std::string_view text) {
    // These two go by how the message begins, so one message adds to at most one of the lists.
    // Could not load the Qt platform plugin "xcb" puts xcb among the failed, meaning that the
    // plugin was there but did not start.
    if (auto name = quotedAfter(text, "Could not find the Qt platform plugin \"")) {
        attempts.notFound.push_back(std::move(*name));
    } else if (auto found = quotedAfter(text, "Could not load the Qt platform plugin \"")) {
        attempts.failed.push_back(std::move(*found));
    }
    // The fatal message ends with the list: "Available platform plugins are: a, b, c."
    constexpr std::string_view kList = "Available platform plugins are: ";
    // The list is searched for anywhere in the text, as it follows other sentences.
    const auto list = text.find(kList);
    if (list == std::string_view::npos) {
        return;
    }
    std::string_view rest = text.substr(list + kList.size());
    // Cuts at the period or line end that closes the list; if there is neither, the whole rest is
    // kept. From "wayland, xcb." the loop takes "wayland", then " xcb" without its space, and ends
    // because no comma is left.
    rest = rest.substr(0, rest.find_first_of(".\n"));
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view name = rest.substr(0, comma);
        while (name.starts_with(' ')) {
            name.remove_prefix(1);
        }
        if (!name.empty()) {
            attempts.known.emplace_back(name);
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
}

std::string whyNoDisplay(const DisplayAttempts& attempts, const DisplayEnvironment& environment) {
    // Comes before the look at the variables, so a mistyped platform name is reported as such even
    // in a session without a display.
    for (const auto& name : attempts.notFound) {
        if (isOther(name)) {
            std::string line = "unknown window system platform \"" + name + "\"";
            if (!attempts.known.empty()) {
                line += " (this Qt knows " + joined(attempts.known, ", ") + ")";
            }
            return line;
        }
    }
    const auto& wayland = environment.waylandDisplay;
    const auto& x11 = environment.x11Display;
    // Past this point at least one of the two variables is set.
    if (!wayland && !x11) {
        return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start Ravolin in a "
               "desktop session)";
    }
    std::vector<std::string> causes;
    if (any(attempts.notFound, isWayland)) {
        causes.push_back(wayland ? "WAYLAND_DISPLAY is set, but Qt's Wayland plugin is not "
                                   "installed (install qt6-wayland)"
                                 : "Qt's Wayland plugin is not installed (install qt6-wayland)");
    }
    // The variable is required because its value is quoted; a failure without it is left to the
    // fallback below.
    if (any(attempts.failed, isWayland) && wayland) {
        causes.push_back("the Wayland display \"" + *wayland + "\" does not answer");
    }
    if (any(attempts.notFound, isX11)) {
        causes.push_back("Qt's X11 plugin is not installed (install libqt6gui6)");
    }
    if (any(attempts.failed, isX11) && x11) {
        causes.push_back("the X display \"" + *x11 + "\" does not answer");
    }
    // A platform tried without its variable matters only where nothing else went wrong: it
    // was the user's choice, not a fallback.
    if (causes.empty() && any(attempts.failed, isWayland)) {
        causes.push_back("WAYLAND_DISPLAY is not set for the Wayland platform");
    }
    // The emptiness is tested again, so this does not join the Wayland line just added.
    if (causes.empty() && any(attempts.failed, isX11)) {
        causes.push_back("DISPLAY is not set for the X11 platform");
    }
    if (causes.empty()) {
        return "no display found (DISPLAY or WAYLAND_DISPLAY is set, but no window system "
               "started)";
    }
    // Several causes share the line: with both displays silent it names the Wayland one, then ";
    // ", then the X one.
    return "no display: " + joined(causes, "; ");
}

} // namespace ravolin::app
