/*
 * Messages in the wording of Qt's platform loading are fed to noteToolkitMessage, which gathers
 * them in a DisplayAttempts; whyNoDisplay then joins those with the display variables into one
 * line naming the cause. Rows check both what the line says and what it must not blame. A second
 * table checks platformToAskFor, which turns the same variables and the user's own choice into a
 * platform name, or into none. No window system is needed, since messages and environment are both
 * plain data.
 */
#include "app/display_check.h"

#include "tests/fakes/case_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravolin::app {
namespace {

// Qt 6.4's own lines, as its platform loading prints them.
constexpr const char* kNoBogus = "Could not find the Qt platform plugin \"bogus\" in \"\"";
// "Could not find" means that the plugin is not installed. The rows expect advice to install
// qt6-wayland from this wording, and "does not answer" from the "Could not load" wording below.
constexpr const char* kNoWayland = "Could not find the Qt platform plugin \"wayland\" in \"\"";
constexpr const char* kWaylandFailed =
    "Could not load the Qt platform plugin \"wayland\" in \"\" even though it was found.";
constexpr const char* kXcbFailed =
    "Could not load the Qt platform plugin \"xcb\" in \"\" even though it was found.";
// The names after the last colon are expected again in the line for an unknown platform. The text
// has line breaks of its own, which must not reach that line.
constexpr const char* kFatal =
    "This application failed to start because no Qt platform plugin could be initialized. "
    "Reinstalling the application may fix this problem.\n\nAvailable platform plugins are: "
    "minimal, offscreen, xcb.\n";

// An environment of {} leaves both variables unset; otherwise the X display comes first and the
// Wayland display second. The messages stand in the order in which they are fed in.
struct NoDisplayCase {
    const char* name;
    std::vector<std::string> messages;
    DisplayEnvironment environment;
    std::vector<const char*> says;    // each part of the line
    std::vector<const char*> notSays; // causes that are not the case
};
void PrintTo(const NoDisplayCase& row, std::ostream* os) {
    *os << row.name;
}

class NoDisplayLineTest : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayLineTest, NamesWhatIsMissing) {
    const NoDisplayCase& row = GetParam();
    // Made anew for each row, so no failure noted for one row can colour the line of the next.
    DisplayAttempts attempts;
    for (const auto& message : row.messages) {
        noteToolkitMessage(attempts, message);
    }
    const std::string line = whyNoDisplay(attempts, row.environment);
    // Holds for each row, including those whose input contains kFatal with its line breaks.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    for (const char* part : row.says) {
        EXPECT_NE(line.find(part), std::string::npos) << "missing \"" << part << "\" in: " << line;
    }
    // These are plain substring searches, so forbidding "DISPLAY" forbids "WAYLAND_DISPLAY" as
    // well. That is why the row that expects "WAYLAND_DISPLAY is set" forbids the longer "DISPLAY
    // is not" instead.
    for (const char* part : row.notSays) {
        EXPECT_EQ(line.find(part), std::string::npos) << "wrongly \"" << part << "\" in: " << line;
    }
}

// The cause comes from messages and variables together. With WAYLAND_DISPLAY set to "wayland-0"
// and only the xcb failure noted, the line must say that DISPLAY is not set and leave Wayland out,
// because no message speaks of a Wayland attempt. Add the Wayland failure and a DISPLAY of ":77",
// and both displays must be named.
INSTANTIATE_TEST_SUITE_P(
    Causes, NoDisplayLineTest,
    ::testing::Values(
        NoDisplayCase{"NeitherVariable", {kXcbFailed, kFatal}, {}, {"neither DISPLAY nor"}, {}},
        NoDisplayCase{"XDisplayDoesNotAnswer",
                      {kXcbFailed, kFatal},
                      {":77", std::nullopt},
                      {"X display \":77\" does not answer"},
                      {"Wayland", "neither"}},
        NoDisplayCase{"WaylandSocketDead",
                      {kWaylandFailed, kXcbFailed, kFatal},
                      {std::nullopt, "wl-gone"},
                      {"Wayland display \"wl-gone\" does not answer"},
                      {"qt6-wayland", "X display", "DISPLAY"}},
        NoDisplayCase{"X11ChosenWithoutDisplay",
                      {kXcbFailed, kFatal},
                      {std::nullopt, "wayland-0"},
                      {"DISPLAY is not set"},
                      {"Wayland"}},
        // Qt tries Wayland first, then falls back on X11: both causes belong in the line.
        NoDisplayCase{"NeitherDisplayAnswers",
                      {kWaylandFailed, kXcbFailed, kFatal},
                      {":77", "wl-gone"},
                      {"\"wl-gone\" does not answer", "\":77\" does not answer"},
                      {}},
        NoDisplayCase{"WaylandWithoutItsPlugin",
                      {kNoWayland, kXcbFailed, kFatal},
                      {std::nullopt, "wayland-0"},
                      {"WAYLAND_DISPLAY is set", "install qt6-wayland"},
                      {"does not answer", "neither", "DISPLAY is not"}},
        NoDisplayCase{"PluginMissingAndXDead",
                      {kNoWayland, kXcbFailed, kFatal},
                      {":77", "wayland-0"},
                      {"install qt6-wayland", "\":77\" does not answer"},
                      {}},
        NoDisplayCase{"UnknownPlatform",
                      {kNoBogus, kFatal},
                      {":0", std::nullopt},
                      {"unknown window system platform \"bogus\"", "minimal, offscreen, xcb"},
                      {"does not answer", "DISPLAY"}},
        // An unknown name is the cause even where no display is set.
        NoDisplayCase{"UnknownPlatformWithoutDisplay", {kNoBogus, kFatal}, {}, {"\"bogus\""}, {}}),
    ravolin::test::CaseName{});

// Where the user chose no platform, X11 wherever a DISPLAY is set (XWayland on a Wayland
// desktop), whatever else is installed; the user's choice stands.
struct PlatformCase {
    const char* name;
    DisplayEnvironment environment;
    std::vector<std::string> toolkitArgs;
    // Stands for a platform chosen through the environment, whatever its value; the test itself
    // sets no variable.
    bool platformVariableSet;
    // nullopt means that no platform is asked for.
    std::optional<std::string> asked;
};
void PrintTo(const PlatformCase& row, std::ostream* os) {
    *os << row.name;
}

class PlatformChoiceTest : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformChoiceTest, AsksForX11WhereADisplayIsSet) {
    const PlatformCase& row = GetParam();
    // Either source counts as the user's choice, and platformToAskFor learns only that there was
    // one, not which.
    const bool chose = row.platformVariableSet || choosesPlatform(row.toolkitArgs);
    EXPECT_EQ(platformToAskFor(row.environment, chose), row.asked);
}

// With ":1" and "wayland-0" and no choice made, the answer is "xcb;wayland": Qt tries such a list
// from the left, so X11 comes first and Wayland stands behind it. With ":0" alone it is just
// "xcb". The option counts as a choice with one dash or two, while "-style" does not.
INSTANTIATE_TEST_SUITE_P(
    Sessions, PlatformChoiceTest,
    ::testing::Values(
        PlatformCase{"X11Desktop", {":0", std::nullopt}, {}, false, "xcb"},
        PlatformCase{"WaylandWithXWayland", {":1", "wayland-0"}, {}, false, "xcb;wayland"},
        PlatformCase{"WaylandAlone", {std::nullopt, "wayland-0"}, {}, false, std::nullopt},
        PlatformCase{"NoDisplay", {}, {}, false, std::nullopt},
        PlatformCase{"VariableSet", {":1", "wayland-0"}, {}, true, std::nullopt},
        PlatformCase{
            "PlatformOption", {":1", "wayland-0"}, {"-platform", "wayland"}, false, std::nullopt},
        PlatformCase{"DoubleDashOption",
                     {":1", "wayland-0"},
                     {"--platform", "wayland"},
                     false,
                     std::nullopt},
        PlatformCase{
            "OtherToolkitOption", {":1", "wayland-0"}, {"-style", "fusion"}, false, "xcb;wayland"}),
    ravolin::test::CaseName{});

} // namespace
} // namespace ravolin::app
