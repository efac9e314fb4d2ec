#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ravolin::e2e {

// A rectangle of a window, in its pixels.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where the ball is on screen, every millisecond: on a thread of its own, XShmGetImage of one
// rectangle of a window (the flight panel), each grab stamped on the steady clock, and the
// ball found in it by its colour (blue, where the panel is white, its border black). A grab of
// the panel takes about 0.2 ms; the display server takes the picture at some moment between the
// request and its answer, so a grab's moment is their middle.
class ScreenGrabber {
public:
    using Clock = std::chrono::steady_clock;
    struct Grab {
        double atMs;  // the grab's moment, ms since the steady clock's epoch
        float tookMs; // from the request to its answer
        bool found;   // a ball in the rectangle
        float x, y;   // the ball's centre, in the rectangle's pixels
        // The blue pixels' extent: 30 x 30 for the whole ball. A picture caught while the
        // program's paint of it was still arriving (it goes in strips of rows) is torn.
        std::int16_t width, height;
    };
    struct Image {
        double atMs = 0;
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgb;
    };

    // `window`: xdotool's decimal id, on the display named by DISPLAY.
    ScreenGrabber(const std::string& window, PixelRect rect);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    bool ok() const { return ok_; }
    void start();
    void stop();
    std::vector<Grab> grabs() const;
    // From now on until `until`, every grab whose picture differs from the one before is kept
    // whole, for a screenshot of a moment found later.
    void keepPicturesUntil(Clock::time_point until);
    // The picture on screen at `atMs`: the last kept one grabbed at or before it.
    const Image* pictureAt(double atMs) const;

    // A whole window, once (for finding the panel in it).
    static Image grabWindow(const std::string& window);

private:
    void run(const std::stop_token& stop);
    bool grabOnce(Grab& grab);

    struct Shm;
    std::string window_;
    PixelRect rect_;
    bool ok_ = false;
    std::unique_ptr<Shm> shm_;
    mutable std::mutex mutex_;
    std::vector<Grab> grabs_;
    std::atomic<double> keepUntilMs_{0};
    std::vector<Image> pictures_;
    std::vector<std::uint8_t> last_;
    bool lastFound_ = false;
    float lastX_ = 0;
    float lastY_ = 0;
    std::jthread thread_;
};

// Writes a picture as PNG (through ImageMagick's convert); false if it could not.
bool writePng(const ScreenGrabber::Image& image, const std::filesystem::path& png);

} // namespace ravolin::e2e
