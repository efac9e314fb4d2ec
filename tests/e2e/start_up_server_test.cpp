// Start-up with a sound server that does not answer: PulseAudio stopped (SIGSTOP) before the
// program is launched. The failure box comes within a second and a half, then the window, the
// run goes on silently, and one line on stderr names the server that did not answer.

#include "tests/e2e/audio_server.h"
#include "tests/e2e/desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace ravolin::e2e {
namespace {

// The port waits out one server's connect limit (1 s) and passes over what leads back into it.
constexpr double kBoxWithinMs = 1500;

struct FrozenCase {
    AudioServer::Kind kind;
    const char* named; // in the stderr line
};
void PrintTo(const FrozenCase& row, std::ostream* out) {
    PrintTo(row.kind, out);
}

class FrozenServerStartUpTest : public ::testing::TestWithParam<FrozenCase> {};

TEST_P(FrozenServerStartUpTest, TheBoxComesWithinASecondThenTheWindowRunsSilently) {
    AudioServer server(GetParam().kind);
    ASSERT_TRUE(server.ready()) << server.name() << " did not start";
    server.freeze();
    const auto launched = Clock::now();
    App app({server.clientEnv(), {}, {}});
    const std::string box = app.waitForOtherWindow("Ravolin");
    const double boxMs = std::chrono::duration<double, std::milli>(Clock::now() - launched).count();
    std::printf("%s frozen: failure box %.0f ms after launch\n", server.name(), boxMs);
    ASSERT_FALSE(box.empty()) << "no failure box; the program said: " << app.output();
    EXPECT_LE(boxMs, kBoxWithinMs) << "the failure box waited on the frozen server";

    app.dismissBox(box);
    ASSERT_TRUE(app.waitForMainWindow());
    sleepMs(300); // as a user's first click comes, not in the window's first moments
    app.clickStart();
    const std::string before = app.flightPanelDigest();
    sleepMs(400);
    EXPECT_NE(app.flightPanelDigest(), before) << "the ball does not move";
    EXPECT_TRUE(app.process().running());

    const std::string output = app.output();
    std::printf("stderr: %s", output.c_str());
    const auto line = output.find("ravolin: no sound output: ");
    ASSERT_NE(line, std::string::npos) << output;
    const std::string said = output.substr(line, output.find('\n', line) - line);
    EXPECT_NE(said.find(std::string(GetParam().named) + " did not answer"), std::string::npos)
        << said;
    EXPECT_EQ(output.find("ALSA lib"), std::string::npos) << output;
    server.thaw();
}

INSTANTIATE_TEST_SUITE_P(Servers, FrozenServerStartUpTest,
                         ::testing::Values(FrozenCase{AudioServer::Kind::PulseAudio, "PulseAudio"}),
                         [](const auto& row) { return std::string(row.param.named); });

} // namespace
} // namespace ravolin::e2e
