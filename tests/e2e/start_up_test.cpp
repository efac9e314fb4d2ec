// Start-up whatever stands where the settings file belongs: the window comes up within a
// second, and what kept the file from being read is one line on stderr.

#include "tests/e2e/desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace ravolin::e2e {
namespace {

namespace fs = std::filesystem;

// The most the process held resident so far, in MB; -1 if it is gone.
double peakResidentMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024;
        }
    }
    return -1;
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()) << "PulseAudio did not start"; }
    AudioServer server;
};

TEST_F(StartUpTest, WhateverStandsWhereTheSettingsFileBelongs) {
    // The window up within this long of the launch, on a busy machine too: an unbounded wait
    // (a FIFO's open) never meets it, a normal start takes a tenth of it.
    constexpr auto kWindowWithin = std::chrono::milliseconds(1000);
    // A 50 MB file read into memory would add at least its size; the spread of the peak
    // between launches is a few MB.
    constexpr double kResidentAboveNormalMb = 25;
    struct Case {
        const char* name;
        // Makes what stands at `file` (the settings file) in a folder of the case's own.
        std::function<void(const fs::path& file)> make;
        const char* says;                  // part of the one "ravolin:" line; empty: no such line
        bool onlyAsAnOrdinaryUser = false; // root reads any file, whatever its mode
        bool homeNotUtf8 = false;          // the file under HOME/.config, HOME not UTF-8
    };
    const Case cases[] = {
        // What the others are measured against.
        {"Normal", [](const fs::path& f) { writeFile(f, "[General]\nav-offset=5\n"); }, ""},
        {"Fifo",
         [](const fs::path& f) {
             fs::create_directories(f.parent_path());
             ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
         },
         "Ravolin.conf is a FIFO, not a settings file"},
        {"Folder", [](const fs::path& f) { fs::create_directories(f); },
         "Ravolin.conf is a folder, not a settings file"},
        {"FiftyMegabytes",
         [](const fs::path& f) {
             writeFile(f, "[General]\nav-offset=5\n");
             fs::resize_file(f, 50u << 20);
         },
         "Ravolin.conf is larger than a settings file can be"},
        {"Unreadable",
         [](const fs::path& f) {
             writeFile(f, "[General]\nav-offset=5\n");
             fs::permissions(f, fs::perms::none);
         },
         "Ravolin.conf cannot be opened (Permission denied)", true},
        {"FolderUnreadable",
         [](const fs::path& f) {
             writeFile(f, "[General]\nav-offset=5\n");
             fs::permissions(f.parent_path(), fs::perms::none);
         },
         "Ravolin.conf cannot be opened (Permission denied)", true},
        // The value is out of range on purpose: its line shows that the file was found, and
        // the path in it comes with the byte escaped.
        {"HomeNotUtf8", [](const fs::path& f) { writeFile(f, "[General]\nav-offset=300\n"); },
         "home-caf\\xe9/.config/Ravolin/Ravolin.conf: av-offset=300 is not a number", false, true},
    };
    double normalMb = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.onlyAsAnOrdinaryUser && ::geteuid() == 0) {
            summary("%s: skipped as root, who reads a file whatever its mode", c.name);
            continue;
        }
        const fs::path folder = artifactDir() / (std::string("start-up-") + c.name);
        const auto cleanUp = [&folder] {
            std::error_code ignored;
            for (const auto& dir : {folder, folder / "Ravolin", folder / ".config/Ravolin"}) {
                fs::permissions(dir, fs::perms::owner_all, ignored);
            }
            fs::remove_all(folder, ignored);
        };
        cleanUp();
        App::Options options{server.clientEnv(), {}, {}};
        fs::path home;
        if (c.homeNotUtf8) {
            home = artifactDir() / "start-up-home-caf\xe9";
            std::error_code ignored;
            fs::remove_all(home, ignored);
            c.make(home / ".config/Ravolin/Ravolin.conf");
            options.env["HOME"] = home.string();
            options.unset = {"XDG_CONFIG_HOME"};
        } else {
            c.make(folder / "Ravolin/Ravolin.conf");
            options.env["XDG_CONFIG_HOME"] = folder.string();
        }
        const auto launched = Clock::now();
        App app(options);
        // Its first window titled so is the main window: the failure box, which shares the
        // title, comes only when the sound does not open.
        while (app.windowsNamed("Ravolin").empty() && app.process().running() &&
               Clock::now() < launched + std::chrono::seconds(15)) {
            sleepMs(10);
        }
        const auto tookMs =
            std::chrono::duration<double, std::milli>(Clock::now() - launched).count();
        const bool up = app.waitForMainWindow();
        sleepMs(500); // the SoundFont loads beside the window
        const double residentMb = peakResidentMb(app.process().pid());
        app.process().stop();
        const auto said = app.saidLines();
        summary("%s: window %s %.0f ms after the launch; peak resident %.1f MB; said %s", c.name,
                up ? "up" : "NOT up", tookMs, residentMb,
                said.empty() ? "nothing" : ("\"" + said.front() + "\"").c_str());
        EXPECT_TRUE(up) << app.output();
        // Seen some ms after the window came: the figure includes finding it (xdotool).
        EXPECT_LT(tookMs, static_cast<double>(kWindowWithin.count()));
        if (normalMb < 0) {
            normalMb = residentMb;
        } else {
            EXPECT_LT(residentMb, normalMb + kResidentAboveNormalMb);
        }
        app.expectSaidOnce(c.says);
        cleanUp();
        if (!home.empty()) {
            std::error_code ignored;
            fs::remove_all(home, ignored);
        }
    }
}

} // namespace
} // namespace ravolin::e2e
