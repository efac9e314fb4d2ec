/*
 * Grabs one rectangle of an X window into shared memory about once a millisecond and looks for a
 * blue disc in it. The constructor sets up connection, image and segment and proves them with one
 * grab; start() then hands them to a thread, where run() calls grabOnce() and stores the results.
 * The mutex covers the stored grabs and pictures, while the shared image and the disc's last place
 * belong to the grabbing thread. grabWindow() and writePng() work without that thread.
 */
#include "tests/e2e/screen_grabber.h"

#include "tests/support/process.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>

#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace ravolin::e2e {
namespace {

double msSinceEpoch(ScreenGrabber::Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// A pixel's channels, by the image's masks.
struct Channels {
    int red = 16;
    int green = 8;
    int blue = 0;
    // The trailing zero bits of a mask are its channel's shift: 0x00FF0000 gives 16. Each channel
    // is taken as 8 bits wide, as the 0xFF in isBall() and toImage() expects.
    explicit Channels(const XImage& image)
        : red(std::countr_zero(image.red_mask)), green(std::countr_zero(image.green_mask)),
          blue(std::countr_zero(image.blue_mask)) {}
};

std::uint32_t pixelAt(const XImage& image, int x, int y) {
    std::uint32_t value = 0;
    std::memcpy(&value, image.data + y * image.bytes_per_line + x * 4, sizeof value);
    return value;
}

// Blue well above red and green: the ball's shades, to about half of its anti-aliased edge.
// The white panel, its black border and the grey window around it have none.
bool isBall(std::uint32_t pixel, const Channels& c) {
    const int r = static_cast<int>((pixel >> c.red) & 0xFF);
    const int g = static_cast<int>((pixel >> c.green) & 0xFF);
    const int b = static_cast<int>((pixel >> c.blue) & 0xFF);
    // A blend of (200, 200, 240) differs by exactly 40 and counts; (215, 215, 240) differs by 25
    // and does not.
    return b - std::max(r, g) >= 40;
}

ScreenGrabber::Image toImage(const XImage& image, double atMs) {
    ScreenGrabber::Image out;
    out.atMs = atMs;
    out.width = image.width;
    out.height = image.height;
    // Rows are packed without the padding bytes_per_line may include, the layout writePng() writes
    // out as it is.
    out.rgb.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
                    3);
    const Channels c(image);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t p = pixelAt(image, x, y);
            out.rgb.push_back(static_cast<std::uint8_t>((p >> c.red) & 0xFF));
            out.rgb.push_back(static_cast<std::uint8_t>((p >> c.green) & 0xFF));
            out.rgb.push_back(static_cast<std::uint8_t>((p >> c.blue) & 0xFF));
        }
    }
    return out;
}

} // namespace

// Holds what the constructor has acquired so far; each release is guarded, so after an early
// return there only that much is undone. The order matters: the server lets go of the segment
// while the connection is still open, the image goes before the memory it points into, and the
// connection closes last.
struct ScreenGrabber::Shm {
    Display* display = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo info{};
    bool attached = false;
    ~Shm() {
        if (attached) {
            XShmDetach(display, &info);
        }
        if (image) {
            XDestroyImage(image);
        }
        if (info.shmaddr) {
            shmdt(info.shmaddr);
        }
        if (display) {
            XCloseDisplay(display);
        }
    }
};

ScreenGrabber::ScreenGrabber(const std::string& window, PixelRect rect)
    : window_(window), rect_(rect), shm_(std::make_unique<Shm>()) {
    shm_->display = XOpenDisplay(nullptr);
    if (!shm_->display || !XShmQueryExtension(shm_->display) || rect.width <= 0 ||
        rect.height <= 0) {
        return;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(shm_->display, static_cast<Window>(std::stoul(window)),
                              &attributes) ||
        attributes.depth < 24) {
        return;
    }
    shm_->image = XShmCreateImage(
        shm_->display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, nullptr,
        &shm_->info, static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height));
    if (!shm_->image || shm_->image->bits_per_pixel != 32) {
        return;
    }
    shm_->info.shmid = shmget(IPC_PRIVATE,
                              static_cast<std::size_t>(shm_->image->bytes_per_line) *
                                  static_cast<std::size_t>(shm_->image->height),
                              IPC_CREAT | 0600);
    if (shm_->info.shmid < 0) {
        return;
    }
    // Attached before the segment is marked for removal, since one with nobody attached would
    // vanish at once. Linux still lets the display server attach by id after the mark, which
    // XShmAttach below relies on.
    void* address = shmat(shm_->info.shmid, nullptr, 0);
    // Removed once both ends detach, whatever becomes of this process.
    shmctl(shm_->info.shmid, IPC_RMID, nullptr);
    // shmat reports failure as -1, not null. Returning before shmaddr is set keeps the destructor
    // from unmapping that value.
    if (address == reinterpret_cast<void*>(-1)) {
        return;
    }
    shm_->info.shmaddr = static_cast<char*>(address);
    shm_->image->data = shm_->info.shmaddr;
    shm_->info.readOnly = False;
    shm_->attached = XShmAttach(shm_->display, &shm_->info) != 0;
    XSync(shm_->display, False);
    // This trial grab is not stored in grabs_, but the place where it finds the ball is where the
    // thread's first grab looks first.
    Grab first{};
    ok_ = shm_->attached && grabOnce(first);
}

ScreenGrabber::~ScreenGrabber() {
    stop();
}

void ScreenGrabber::start() {
    if (ok_ && !thread_.joinable()) {
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
}

void ScreenGrabber::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

// The result says whether the image was fetched, not whether it shows a ball: without one the grab
// has found false and run() still records it.
bool ScreenGrabber::grabOnce(Grab& grab) {
    const auto before = Clock::now();
    const bool taken = XShmGetImage(shm_->display, static_cast<Window>(std::stoul(window_)),
                                    shm_->image, rect_.x, rect_.y, AllPlanes) != 0;
    const auto after = Clock::now();
    grab.atMs = msSinceEpoch(before + (after - before) / 2);
    grab.tookMs =
        static_cast<float>(std::chrono::duration<double, std::milli>(after - before).count());
    grab.found = false;
    if (!taken) {
        return false;
    }
    const XImage& image = *shm_->image;
    const Channels c(image);
    // Near the last place first: a scan of the whole panel costs more than the grab.
    auto scan = [&](int x0, int y0, int x1, int y1) {
        int minX = image.width, minY = image.height, maxX = -1, maxY = -1, count = 0;
        for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y) {
            for (int x = std::max(0, x0); x < std::min(image.width, x1); ++x) {
                if (isBall(pixelAt(image, x, y), c)) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                    ++count;
                }
            }
        }
        if (count < 20) {
            return false;
        }
        // The disc fills pixels 1 to 30 of the ball's 32-pixel square.
        grab.found = true;
        // The + 1 counts the last pixel's own width. With the square's left edge at 100 the disc
        // spans columns 101 to 130, and (101 + 130 + 1) / 2 = 116 is the square's middle; the
        // extent is 30.
        grab.x = static_cast<float>(minX + maxX + 1) / 2;
        grab.y = static_cast<float>(minY + maxY + 1) / 2;
        grab.width = static_cast<std::int16_t>(maxX - minX + 1);
        grab.height = static_cast<std::int16_t>(maxY - minY + 1);
        return true;
    };
    constexpr int kNear = 64;
    // The full scan runs when there is no last place or fewer than 20 ball pixels lie near it.
    // With the last centre at x = 200 the near scan covers columns 136 to 263, cut to the image by
    // the loops.
    if (!lastFound_ || !scan(static_cast<int>(lastX_) - kNear, static_cast<int>(lastY_) - kNear,
                             static_cast<int>(lastX_) + kNear, static_cast<int>(lastY_) + kNear)) {
        scan(0, 0, image.width, image.height);
    }
    lastFound_ = grab.found;
    lastX_ = grab.x;
    lastY_ = grab.y;
    return true;
}

void ScreenGrabber::run(const std::stop_token& stop) {
    // Punctual on a busy machine; a millisecond's sleep between grabs leaves the cores to the
    // rest.
    sched_param param{};
    param.sched_priority = 20;
    // The result is not checked: where the priority is refused, the thread goes on at its ordinary
    // one.
    sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
    auto next = Clock::now();
    const std::size_t bytes = static_cast<std::size_t>(shm_->image->bytes_per_line) *
                              static_cast<std::size_t>(shm_->image->height);
    while (!stop.stop_requested()) {
        next += std::chrono::milliseconds(1);
        const auto now = Clock::now();
        // Deadlines advance from the schedule, not from the present, so after a 3 ms delay the
        // overdue grabs follow at once and catch up. Beyond 5 ms the schedule restarts from now
        // instead of making a long burst of grabs.
        if (next < now - std::chrono::milliseconds(5)) {
            next = now;
        }
        std::this_thread::sleep_until(next);
        Grab grab{};
        if (!grabOnce(grab)) {
            continue;
        }
        const std::lock_guard lock(mutex_);
        grabs_.push_back(grab);
        if (grab.atMs <= keepUntilMs_.load()) {
            const auto* data = reinterpret_cast<const std::uint8_t*>(shm_->image->data);
            // Compared with the last picture kept, so an unchanged screen is stored once. The size
            // test must come first: last_ is empty at the start and one byte long after a lapse,
            // too short for memcmp.
            if (last_.size() != bytes || std::memcmp(last_.data(), data, bytes) != 0) {
                last_.assign(data, data + bytes);
                pictures_.push_back(toImage(*shm_->image, grab.atMs));
            }
        } else {
            last_.assign(1, 0); // the next kept picture starts afresh
        }
    }
}

std::vector<ScreenGrabber::Grab> ScreenGrabber::grabs() const {
    const std::lock_guard lock(mutex_);
    return grabs_;
}

void ScreenGrabber::keepPicturesUntil(Clock::time_point until) {
    keepUntilMs_ = msSinceEpoch(until);
}

// Pictures are in order of time, so the last match is the newest: with some at 100, 116 and 133
// ms, 120 gives the one at 116. Null if none is that early. The pointer goes into pictures_ and
// holds until run() adds another, so ask after stop().
const ScreenGrabber::Image* ScreenGrabber::pictureAt(double atMs) const {
    const std::lock_guard lock(mutex_);
    const Image* found = nullptr;
    for (const auto& p : pictures_) {
        if (p.atMs <= atMs) {
            found = &p;
        }
    }
    return found;
}

ScreenGrabber::Image ScreenGrabber::grabWindow(const std::string& window) {
    Image out;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return out;
    }
    const auto id = static_cast<Window>(std::stoul(window));
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, id, &attributes)) {
        if (XImage* image =
                XGetImage(display, id, 0, 0, static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
            if (image->bits_per_pixel == 32) {
                out = toImage(*image, msSinceEpoch(Clock::now()));
            }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return out;
}

bool writePng(const ScreenGrabber::Image& image, const std::filesystem::path& png) {
    const auto ppm = std::filesystem::path(png).replace_extension(".ppm");
    {
        // The inner block closes the stream, so the whole picture is on disk before convert reads
        // it.
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << image.width << " " << image.height << "\n255\n";
        out.write(reinterpret_cast<const char*>(image.rgb.data()),
                  static_cast<std::streamsize>(image.rgb.size()));
    }
    test::capture({"convert", ppm.string(), png.string()});
    std::error_code ignored;
    std::filesystem::remove(ppm, ignored);
    return std::filesystem::exists(png);
}

} // namespace ravolin::e2e
