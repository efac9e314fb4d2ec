// The program on a Wayland desktop (weston, headless): its own window through Qt's Wayland
// plugin, and its X11 window through XWayland. No input can be injected there: the windows
// are read and driven over the accessibility bus, as a screen reader does, and pictured by
// the compositor.

#include "tests/e2e/audio_server.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/wayland_session.h"
#include "ui/control_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace ravolin::e2e {
namespace {

constexpr int kTwipsPerPixel = 15;

int px(int twips) {
    return twips / kTwipsPerPixel;
}

struct PlatformCase {
    const char* name;
    const char* platform; // QT_QPA_PLATFORM; none: the program's own choice
    bool xwayland;
    bool onX11; // the window an X11 one, through XWayland
};
void PrintTo(const PlatformCase& row, std::ostream* os) {
    *os << row.name;
}

// The CPU time a process has used so far, in ms.
double cpuMs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What the compositor's timeline says of one surface's frames: its commits, and the output's
// repaints, each that showed something new of it.
struct FrameCounts {
    double seconds = 0;
    int repaints = 0;
    int repaintsWithNewFrame = 0;
    int frames = 0;
    // From each commit to the moment the repaint that took it up was shown (its vblank): how
    // much later than drawn the user sees a frame, what --av-offset stands for.
    std::vector<double> commitToShownMs;
};

FrameCounts countFrames(const std::string& timeline, const std::string& surfaceTitle) {
    static const std::regex kSurface(
        R"re("id":([0-9]+), "type":"weston_surface", "desc":"([^"]*)")re");
    static const std::regex kEvent(
        R"re("T":\[([0-9]+), ([0-9]+)\], "N":"([a-z_]+)"(, "ws":([0-9]+))?)re");
    FrameCounts counts;
    std::string surface;
    std::istringstream lines(timeline);
    static const std::regex kShown(R"re("vblank_monotonic":\[([0-9]+), ([0-9]+)\])re");
    double first = -1;
    double last = 0;
    bool newSince = false;
    std::vector<double> waiting;   // commits no repaint has begun with yet
    std::vector<double> repainted; // those the repaint under way shows
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, kSurface)) {
            if (surface.empty() && match[2].str().find(surfaceTitle) != std::string::npos) {
                surface = match[1];
            }
            continue;
        }
        if (!std::regex_search(line, match, kEvent)) {
            continue;
        }
        const double ms = std::stod(match[1]) * 1e3 + std::stod(match[2]) / 1e6;
        first = first < 0 ? ms : first;
        last = ms;
        const std::string event = match[3];
        if (event == "core_commit_damage" && match[5] == surface) {
            ++counts.frames;
            newSince = true;
            waiting.push_back(ms);
        } else if (event == "core_repaint_begin") {
            repainted.insert(repainted.end(), waiting.begin(), waiting.end());
            waiting.clear();
        } else if (std::smatch shown;
                   event == "core_repaint_finished" && std::regex_search(line, shown, kShown)) {
            const double vblank = std::stod(shown[1]) * 1e3 + std::stod(shown[2]) / 1e6;
            for (const double commit : repainted) {
                counts.commitToShownMs.push_back(vblank - commit);
            }
            repainted.clear();
        } else if (event == "core_repaint_posted") {
            ++counts.repaints;
            counts.repaintsWithNewFrame += newSince ? 1 : 0;
            newSince = false;
        }
    }
    counts.seconds = first < 0 ? 0 : (last - first) / 1e3;
    return counts;
}

class WaylandTest : public ::testing::TestWithParam<PlatformCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "PulseAudio did not start";
        ASSERT_TRUE(session.ready()) << "weston did not start";
        App::Options options{server.clientEnv(), {}, {}};
        for (const auto& [key, value] : session.clientEnv()) {
            options.env[key] = value;
        }
        if (GetParam().platform) {
            options.env["QT_QPA_PLATFORM"] = GetParam().platform;
        } else {
            options.unset.push_back("QT_QPA_PLATFORM");
        }
        program = std::make_unique<App>(options);
        accessible = std::make_unique<AccessibleApp>(session, program->process().pid());
        window =
            accessible->waitForWindow("Ravolin", std::chrono::seconds(30)).value_or(Accessible{});
        ASSERT_FALSE(window.path.empty()) << "no main window; the program said:\n"
                                          << program->output();
        sleepMs(500); // the first frames settle
    }

    std::string picture(const std::string& what) {
        const auto png =
            artifactDir() / ("Wayland." + std::string(GetParam().name) + "." + what + ".png");
        EXPECT_TRUE(session.screenshot(png)) << "weston-screenshooter failed";
        return png.string();
    }

    // Every control of `top` lies whole inside it: none cut off by the window's edge.
    void expectEveryControlWhole(const Accessible& top) {
        const Rect inside = top.extents;
        for (const auto& control : accessible->children(top)) {
            const Rect r{control.extents.x - inside.x, control.extents.y - inside.y,
                         control.extents.width, control.extents.height};
            EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.width <= inside.width &&
                        r.y + r.height <= inside.height)
                << "\"" << control.name << "\" (" << control.role << ") is " << r.width << " x "
                << r.height << " at " << r.x << ", " << r.y << " in a window of " << inside.width
                << " x " << inside.height;
        }
    }

    std::optional<Accessible> control(const Accessible& top, const std::string& name) {
        for (const auto& child : accessible->children(top)) {
            if (child.name == name) {
                return child;
            }
        }
        return std::nullopt;
    }

    AudioServer server;
    WaylandSession session{{.xwayland = GetParam().xwayland}};
    std::unique_ptr<App> program;
    std::unique_ptr<AccessibleApp> accessible;
    Accessible window;
};

// The designed layout in what the compositor gives the window: on native Wayland the title
// bar is the program's own, drawn outside the client area, which keeps the designed size;
// under XWayland the compositor's frame is counted in the outer bounds, as on X11.
TEST_P(WaylandTest, EveryControlWholeInsideTheWindow) {
    const Rect client = window.extents;
    summary("%s: client area %d x %d; picture %s", GetParam().name, client.width, client.height,
            picture("main").c_str());
    expectEveryControlWhole(window);
    const auto env = session.clientEnv();
    const bool onX11 =
        env.contains("DISPLAY") &&
        !test::capture({"env", "DISPLAY=" + env.at("DISPLAY"), "xdotool", "search", "--pid",
                        std::to_string(program->process().pid()), "--name", "^Ravolin$"})
             .empty();
    EXPECT_EQ(onX11, GetParam().onX11) << "the window is on the other platform";
    const auto end = control(window, "End");
    ASSERT_TRUE(end) << "no End button";
    // The resize rule's place for End in this window: 1800 and 960 twips from the corner.
    const int outerWidth = client.width * kTwipsPerPixel;
    const int outerHeight = client.height * kTwipsPerPixel;
    if (!GetParam().xwayland) {
        EXPECT_EQ(client.width, px(ui::layout::kMainBounds.width));
        EXPECT_EQ(client.height, px(ui::layout::kMainBounds.height));
        const auto place = ui::layout::endButtonIn(outerWidth, outerHeight);
        EXPECT_NEAR(end->extents.x - client.x, px(place.left), 1);
        EXPECT_NEAR(end->extents.y - client.y, px(place.top), 1);
    }
}

// Tune opens the dialog over the main window, with its controls whole.
TEST_P(WaylandTest, TuningDialogWhole) {
    const auto tune = control(window, "Tuning tone");
    ASSERT_TRUE(tune) << "no Tune button";
    ASSERT_TRUE(accessible->press(*tune));
    const auto dialog = accessible->waitForWindow(reinterpret_cast<const char*>(u8"チューニング"),
                                                  std::chrono::seconds(10));
    ASSERT_TRUE(dialog) << "the tuning dialog never came";
    sleepMs(500);
    summary("%s: tuning dialog %d x %d; picture %s", GetParam().name, dialog->extents.width,
            dialog->extents.height, picture("tune").c_str());
    expectEveryControlWhole(*dialog);
    EXPECT_GE(dialog->extents.height, px(ui::layout::kTuneBounds.height))
        << "the lowest pitch options are hidden";
    if (const auto close = control(*dialog, "Close")) {
        accessible->press(*close);
    }
}

// While the ball flies, each repaint of the compositor shows a new place of it, and the
// program draws no frame the compositor does not show.
TEST_P(WaylandTest, BallFollowsTheCompositorsFrames) {
    const auto start = control(window, "START");
    ASSERT_TRUE(start) << "no START button";
    ASSERT_TRUE(accessible->press(*start));
    sleepMs(1000);
    const pid_t pid = program->process().pid();
    const auto servers = session.compositorPids();
    const auto serversCpuMs = [&servers] {
        double sum = 0;
        for (const pid_t one : servers) {
            sum += cpuMs(one);
        }
        return sum;
    };
    const double cpuBefore = cpuMs(pid);
    const double serversBefore = serversCpuMs();
    const std::string timeline = session.timeline(3000);
    const double cpuUsed = cpuMs(pid) - cpuBefore;
    summary("%s: in flight %s", GetParam().name, picture("flight").c_str());
    const double serversUsed = serversCpuMs() - serversBefore;
    std::ofstream(artifactDir() / ("Wayland." + std::string(GetParam().name) + ".timeline.json"))
        << timeline;
    const FrameCounts counts = countFrames(timeline, "Ravolin");
    ASSERT_GT(counts.seconds, 2) << "the compositor's timeline is too short";
    const double repaintsPerSecond = counts.repaints / counts.seconds;
    const double shownPerSecond = counts.repaintsWithNewFrame / counts.seconds;
    const double framesPerSecond = counts.frames / counts.seconds;
    summary("%s: the compositor repainted %.1f/s, %.1f/s with a new ball place; the program "
            "drew %.1f frames/s with %.1f%% of a core, the compositor (and X server) %.1f%%",
            GetParam().name, repaintsPerSecond, shownPerSecond, framesPerSecond,
            cpuUsed / counts.seconds / 10, serversUsed / counts.seconds / 10);
    if (!counts.commitToShownMs.empty()) {
        auto delays = counts.commitToShownMs;
        std::sort(delays.begin(), delays.end());
        // What --av-offset=0 leaves between the ball on its mark and the click: the ball is
        // drawn for the moment it is committed.
        summary("%s: a frame shown %.1f ms after it was committed (median; %.1f to %.1f)",
                GetParam().name, delays[delays.size() / 2], delays.front(), delays.back());
    }
    EXPECT_GE(shownPerSecond, 0.9 * repaintsPerSecond) << "repaints without the ball moved";
    EXPECT_GE(repaintsPerSecond, 20) << "the ball hardly moves";
    if (!GetParam().xwayland) {
        // On native Wayland the compositor's frame callbacks pace the frames, each one
        // commit of the ball's squares.
        EXPECT_LE(framesPerSecond, 1.1 * repaintsPerSecond) << "frames drawn that never show";
    }
}

INSTANTIATE_TEST_SUITE_P(Platforms, WaylandTest,
                         ::testing::Values(PlatformCase{"Native", "wayland", false, false},
                                           PlatformCase{"XWayland", "xcb", true, true},
                                           // A Wayland desktop with XWayland, as most are.
                                           PlatformCase{"ProgramsChoice", nullptr, true, true}),
                         [](const ::testing::TestParamInfo<PlatformCase>& row) {
                             return std::string(row.param.name);
                         });

// The program asks for X11 first wherever DISPLAY is set; an X server that has gone leaves
// the window to the Wayland compositor still there.
TEST(WaylandFallbackTest, ADisplayThatDoesNotAnswerLeavesTheWindowToWayland) {
    AudioServer server;
    WaylandSession session({.xwayland = false});
    ASSERT_TRUE(server.ready() && session.ready());
    App::Options options{server.clientEnv(), {}, {"QT_QPA_PLATFORM"}};
    for (const auto& [key, value] : session.clientEnv()) {
        options.env[key] = value;
    }
    options.env["DISPLAY"] = ":2197";
    App program(options);
    AccessibleApp accessible(session, program.process().pid());
    EXPECT_TRUE(accessible.waitForWindow("Ravolin", std::chrono::seconds(30)))
        << "no window; the program said:\n"
        << program.output();
}

} // namespace
} // namespace ravolin::e2e
