// The program on a desktop as users have it: under a window manager (Openbox), with a French
// keyboard layout, and started where there is no display at all.

#include "tests/e2e/desktop.h"
#include "tests/e2e/heard.h"
#include "tests/e2e/window_manager.h"
#include "tests/support/audio_analysis.h"

#include "tests/fakes/case_name.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ravolin::e2e {
namespace {

constexpr int kTwipsPerPixel = 15;
constexpr int kTolerancePx = 2;

int px(int twips) {
    return twips / kTwipsPerPixel;
}

std::string describe(const Rect& r) {
    std::ostringstream text;
    text << r.width << " x " << r.height << " at " << r.x << ", " << r.y;
    return text.str();
}

void expectRectNear(const Rect& seen, const Rect& designed, const char* what) {
    const auto off = [](int a, int b) { return std::abs(a - b) > kTolerancePx; };
    EXPECT_FALSE(off(seen.x, designed.x) || off(seen.y, designed.y) ||
                 off(seen.width, designed.width) || off(seen.height, designed.height))
        << what << " is " << describe(seen) << " on the screen with its frame, designed "
        << describe(designed);
}

// A window's client area as RGB pixels, read back from the display.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::string rgb;
    bool dark(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return false;
        }
        const auto at = static_cast<std::size_t>((y * width + x) * 3);
        const auto value = [&](std::size_t i) { return static_cast<std::uint8_t>(rgb[at + i]); };
        return value(0) + value(1) + value(2) < 3 * 100;
    }
};

Screenshot screenshot(const std::string& window) {
    const Rect inner = clientRect(window);
    return {inner.width, inner.height,
            test::capture({"import", "-window", window, "-depth", "8", "rgb:-"})};
}

class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "PulseAudio did not start";
        ASSERT_TRUE(manager.ready()) << "Openbox did not start on the display";
        program = std::make_unique<App>(App::Options{server.clientEnv(), {}, {}});
        ASSERT_TRUE(program->waitForMainWindow())
            << "the main window never came up; the program said:\n"
            << program->output();
        sleepMs(500); // the frame and the first fit settle
    }

    AudioServer server;
    WindowManager manager;
    std::unique_ptr<App> program;
};

// Outer bounds, frame included, as designed: the main window 9900 x 9105 twips at 2715, 975;
// the tuning dialog 3180 x 2400 at 6570, 3405.
TEST_F(WindowManagerTest, BothWindowsHaveTheirDesignedOuterBounds) {
    const Rect main = outerRect(program->window());
    const FrameExtents frame = frameExtents(program->window());
    summary("under Openbox: frame %d/%d/%d/%d px; main window outside %s", frame.left, frame.right,
            frame.top, frame.bottom, describe(main).c_str());
    EXPECT_GT(frame.top, 0) << "no frame: the window manager is not managing the window";
    expectRectNear(main, {px(2715), px(975), px(9900), px(9105)}, "the main window");

    const std::string dialog = program->openTuneDialog();
    ASSERT_FALSE(dialog.empty()) << "no tuning dialog";
    sleepMs(500);
    const Rect tune = outerRect(dialog);
    summary("under Openbox: tuning dialog outside %s", describe(tune).c_str());
    // Its designed place and width; its height is the designed one inside the frame, since the
    // seven pitches fill it: the lowest, "-3", must not be hidden behind the frame.
    const FrameExtents dialogFrame = frameExtents(dialog);
    expectRectNear(tune,
                   {px(6570), px(3405), px(3180), px(2400) + dialogFrame.top + dialogFrame.bottom},
                   "the tuning dialog");
    const Rect inside = clientRect(dialog);
    EXPECT_GE(inside.height, px(2400)) << "the frame hides the lowest pitch options";
}

// The user makes the window 900 x 800, minimizes it and brings it back: it keeps that size,
// and the flight panel and End follow the outer size: Picture1 is (outer width - 720) x
// (outer height - 3000) twips, End sits at (outer width - 1800, outer height - 960).
TEST_F(WindowManagerTest, UserSizeSurvivesMinimizeAndTheLayoutFollowsTheOuterSize) {
    const std::string& window = program->window();
    test::capture({"xdotool", "windowsize", "--sync", window, "900", "800"});
    sleepMs(500);
    const Rect sized = clientRect(window);
    test::capture({"xdotool", "windowminimize", "--sync", window});
    sleepMs(500);
    test::capture({"xdotool", "windowactivate", "--sync", window});
    sleepMs(800);
    const Rect restored = clientRect(window);
    summary("under Openbox: user size %d x %d, after minimize and restore %d x %d", sized.width,
            sized.height, restored.width, restored.height);
    EXPECT_EQ(sized.width, 900);
    EXPECT_EQ(sized.height, 800);
    EXPECT_EQ(restored.width, sized.width) << "restoring the window undid the user's size";
    EXPECT_EQ(restored.height, sized.height) << "restoring the window undid the user's size";

    // Picture1's frame line: a dark run down its left edge and along its top from (24, 72).
    const Rect outer = outerRect(window);
    const int outerW = outer.width * kTwipsPerPixel;
    const int outerH = outer.height * kTwipsPerPixel;
    const Screenshot shot = screenshot(window);
    ASSERT_EQ(shot.rgb.size(), static_cast<std::size_t>(shot.width * shot.height * 3));
    const int left = px(360);
    const int top = px(1080);
    int width = 0;
    while (shot.dark(left + width, top)) {
        ++width;
    }
    int height = 0;
    while (shot.dark(left, top + height)) {
        ++height;
    }
    summary("under Openbox at %d x %d outside: Picture1 %d x %d px (designed %d x %d)", outer.width,
            outer.height, width, height, px(outerW - 720), px(outerH - 3000));
    EXPECT_NEAR(width, px(outerW - 720), kTolerancePx) << "the flight panel's width";
    EXPECT_NEAR(height, px(outerH - 3000), kTolerancePx) << "the flight panel's height";

    // End, where the rule puts it, ends the program.
    clickInWindow(window, {outerW - 1800, outerH - 960, 1455, 495});
    EXPECT_EQ(program->process().wait(std::chrono::milliseconds(3000)), 0)
        << "no End button where the resize rule puts it";
}

// The close box (Alt+F4, Openbox's Close) while the audio server is frozen mid-run: the
// program is gone within a second, as it is with the server answering.
TEST_F(WindowManagerTest, CloseBoxWithTheServerFrozen) {
    program->clickStart();
    sleepMs(1200);
    server.freeze();
    sleepMs(500);
    test::capture({"xdotool", "windowactivate", "--sync", program->window()});
    const auto asked = Clock::now();
    test::capture({"xdotool", "key", "alt+F4"});
    const int code = program->process().wait(std::chrono::milliseconds(3000));
    const double exitS = std::chrono::duration<double>(Clock::now() - asked).count();
    server.thaw();
    summary("under Openbox, server frozen: close box %s after %.2f s (code %d)",
            code == -1 ? "not done" : "exited", exitS, code);
    EXPECT_EQ(code, 0) << "the close box did not end the program within 3 s";
    EXPECT_LE(exitS, 1.0) << "closing took " << exitS << " s with the audio server frozen";
}

// A French layout: the main row's 1 key gives "&" unshifted and "1" shifted, the 2 key "é".
// Focus on START/STOP, at 120 BPM in 4/4: the 1 key starts on the accented downbeat, the
// 2 key on the beat after it, whatever the key's character.
struct LayoutCase {
    const char* keys; // what xdotool presses: the key's keysym on the French layout
    const char* heard;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.keys;
}

class FrenchLayoutTest : public ::testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()) << "PulseAudio did not start"; }
    void TearDown() override { test::capture({"setxkbmap", "us"}); }
    AudioServer server;
};

TEST_P(FrenchLayoutTest, MainRowDigitKeysStartOnTheirBeat) {
    const LayoutCase& c = GetParam();
    App app({server.clientEnv(), {}, {}});
    ASSERT_TRUE(app.waitForMainWindow()) << "the main window never came up; the program said:\n"
                                         << app.output();
    app.enterBeatAndTempo("4", "120");
    // The layout changes while the program runs, as a user switches it. Set before, it could
    // be lost: with no client left, Xvfb resets and takes its keymap back to US.
    test::capture({"setxkbmap", "fr"});
    ASSERT_NE(test::capture({"setxkbmap", "-query"}).find("layout:     fr"), std::string::npos)
        << "the display did not take the French layout";
    sleepMs(300);
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    name.replace(name.find('/'), 1, ".");
    MonitorRecording sink(server, artifactDir() / ("FrenchLayout." + name + ".wav"));
    ASSERT_TRUE(sink.flowing());
    app.key(c.keys);
    sleepMs(2300);
    const auto clicks = test::findClicks(sink.finish().samples, 48000);
    std::string heard;
    for (const auto& click : clicks) {
        heard += click.accented ? 'A' : 'p';
    }
    summary("French layout, key %s: heard %s", c.keys, heard.c_str());
    EXPECT_EQ(heard.substr(0, 4), c.heard)
        << "after " << c.keys << " the accents came as " << heard << " (A is the downbeat)";
}

INSTANTIATE_TEST_SUITE_P(Keys, FrenchLayoutTest,
                         ::testing::Values(LayoutCase{"ampersand", "Appp"},
                                           LayoutCase{"shift+ampersand", "Appp"},
                                           LayoutCase{"eacute", "pppA"}),
                         [](const ::testing::TestParamInfo<LayoutCase>& param) {
                             return std::string(param.index == 0   ? "OneKey"
                                                : param.index == 1 ? "ShiftOneKey"
                                                                   : "TwoKey");
                         });

// The program as copied beside a qt.conf whose plugin folder holds every platform plugin but
// Wayland's: a machine without qt6-wayland, with nothing uninstalled.
std::filesystem::path copyWithoutWaylandPlugin() {
    namespace fs = std::filesystem;
    const fs::path dir = artifactDir() / "without-wayland-plugin";
    fs::remove_all(dir);
    const fs::path platforms = dir / "plugins" / "platforms";
    fs::create_directories(platforms);
    const fs::path systemPlatforms = RAVOLIN_QT_PLATFORM_PLUGINS;
    for (const auto& entry : fs::directory_iterator(systemPlatforms.parent_path())) {
        if (entry.path().filename() != "platforms") {
            fs::create_directory_symlink(entry.path(), dir / "plugins" / entry.path().filename());
        }
    }
    for (const auto& entry : fs::directory_iterator(systemPlatforms)) {
        if (!entry.path().filename().string().starts_with("libqwayland")) {
            fs::create_symlink(entry.path(), platforms / entry.path().filename());
        }
    }
    fs::copy_file(programPath(), dir / "ravolin");
    std::ofstream(dir / "qt.conf") << "[Paths]\nPlugins=" << (dir / "plugins").string() << "\n";
    return dir / "ravolin";
}

// A Unix socket that takes connections, as a running compositor's does.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::filesystem::path& path)
        : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        std::filesystem::remove(path);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(fd_, 4) == 0;
    }
    ~ListeningSocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

// Started where no window system can be had: one line naming what is missing, and an exit
// code that says it failed, not Qt's abort with its advice for packagers.
struct NoDisplayCase {
    const char* name;
    std::map<std::string, std::string> env; // "@" stands for this run's folder
    std::vector<std::string> args;
    bool withoutWaylandPlugin;
    const char* says;
};
void PrintTo(const NoDisplayCase& row, std::ostream* os) {
    *os << row.name;
}

class NoDisplayTest : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayTest, SaysWhatIsMissingInOneLineAndFails) {
    const NoDisplayCase& row = GetParam();
    const std::filesystem::path here = artifactDir() / "no-display";
    std::filesystem::create_directories(here);
    // A compositor's socket that answers, for the session whose plugin is missing.
    const ListeningSocket compositor(here / "wl-live");
    ASSERT_TRUE(compositor.ok());
    App::Options options{{}, {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, row.args};
    for (auto [key, value] : row.env) {
        if (value.starts_with('@')) {
            value = here.string() + value.substr(1);
        }
        options.env[key] = value;
        options.unset.erase(std::remove(options.unset.begin(), options.unset.end(), key),
                            options.unset.end());
    }
    if (row.withoutWaylandPlugin) {
        options.prefix = {"sh", "-c", "shift; exec \"$0\" \"$@\"", copyWithoutWaylandPlugin()};
    }
    App app(options);
    const int code = app.process().wait(std::chrono::milliseconds(10000));
    std::string output = app.output();
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    summary("%s: exit code %d, said \"%s\"", row.name, code, output.c_str());
    EXPECT_NE(code, -1) << "it did not exit, or aborted (a signal)";
    EXPECT_NE(code, 0) << "it reported success";
    EXPECT_NE(code, 134) << "it aborted";
    EXPECT_EQ(output.find('\n'), std::string::npos) << "more than one line:\n" << output;
    EXPECT_NE(output.find(row.says), std::string::npos) << "it does not say why:\n" << output;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, NoDisplayTest,
    ::testing::Values(
        NoDisplayCase{"NeitherVariable", {}, {}, false, "neither DISPLAY nor WAYLAND_DISPLAY"},
        NoDisplayCase{"XDisplayThatDoesNotExist",
                      {{"DISPLAY", ":2197"}},
                      {},
                      false,
                      "X display \":2197\" does not answer"},
        NoDisplayCase{"DeadWaylandSocket",
                      {{"WAYLAND_DISPLAY", "@/wl-gone"}},
                      {},
                      false,
                      "wl-gone\" does not answer"},
        NoDisplayCase{"WaylandWithoutQtsPlugin",
                      {{"WAYLAND_DISPLAY", "@/wl-live"}},
                      {},
                      true,
                      "Wayland plugin is not installed (install qt6-wayland)"},
        NoDisplayCase{"UnknownPlatform",
                      {{"DISPLAY", ":2197"}},
                      {"-platform", "bogus"},
                      false,
                      "unknown window system platform \"bogus\""}),
    ravolin::test::CaseName{});

} // namespace
} // namespace ravolin::e2e
