#include "tests/support/monitor_recorder.h"

#include "tests/support/audio_analysis.h"
#include "tests/support/statistics.h"

#include <pulse/simple.h>

#include <sched.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ravolin::test {
namespace {

// The lower envelope's pieces: a second holds 47 to 100 deliveries, and the earliest of them
// came within 0.2 to 0.5 ms of being made on both servers, idle or busy (a quarter of a second:
// up to 1.5 ms after, on PipeWire with idle cores slow to wake). Both null sinks keep the
// monotonic clock's time while the recorder asks for no smaller latency than the program.
constexpr std::size_t kEnvelopePieceFrames = MonitorRecorder::kRateHz;
constexpr std::size_t kFloorPieces = 3;
static_assert(MonitorRecorder::kFloorReachFrames >= (kFloorPieces + 2) * kEnvelopePieceFrames);

double msSinceEpoch(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

std::vector<pid_t> threadsNamed(const std::string& name) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        if (std::getline(comm, text) && text == name) {
            found.push_back(static_cast<pid_t>(std::stoi(task.path().filename().string())));
        }
    }
    return found;
}

// Where the system allows it; children started from the thread do not inherit it.
void raisePriority(pid_t tid, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
}

} // namespace

MonitorRecorder::MonitorRecorder(Options options) : options_(std::move(options)) {
    std::string sink = options_.sink;
    if (sink.empty()) {
        const char* named = std::getenv("RAVOLIN_TEST_SINK");
        sink = named ? named : "ravolin_test";
    }
    const std::string source = sink + ".monitor";
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kRateHz, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // PipeWire's service dropped monitor frames with 5 ms fragments (its recordings came out
    // 1 % short), not with 10 ms.
    attr.fragsize = static_cast<std::uint32_t>(options_.fragmentMs * kRateHz / 1000) *
                    static_cast<std::uint32_t>(sizeof(float));
    int error = 0;
    const auto threadsBefore = threadsNamed("threaded-ml");
    stream_ =
        pa_simple_new(options_.server.empty() ? nullptr : options_.server.c_str(), "ravolin-test",
                      PA_STREAM_RECORD, source.c_str(), "monitor", &format, nullptr, &attr, &error);
    if (!stream_) {
        return;
    }
    if (options_.realtimePriority > 0) {
        // libpulse's own thread, which takes the deliveries off the socket.
        for (const pid_t tid : threadsNamed("threaded-ml")) {
            if (std::find(threadsBefore.begin(), threadsBefore.end(), tid) == threadsBefore.end()) {
                raisePriority(tid, options_.realtimePriority);
            }
        }
    }
    thread_ = std::thread([this] {
        if (options_.realtimePriority > 0) {
            raisePriority(0, options_.realtimePriority);
        }
        std::vector<float> chunk(std::max<std::size_t>(1, options_.readFrames));
        while (!stop_) {
            int e = 0;
            if (pa_simple_read(stream_, chunk.data(), chunk.size() * sizeof(float), &e) < 0) {
                break;
            }
            const auto at = std::chrono::steady_clock::now();
            const double latencyMs = static_cast<double>(pa_simple_get_latency(stream_, &e)) / 1000;
            const std::lock_guard lock(mutex_);
            samples_.insert(samples_.end(), chunk.begin(), chunk.end());
            reads_.push_back({samples_.size(), at, latencyMs});
        }
    });
}

MonitorRecorder::~MonitorRecorder() {
    finish();
}

std::size_t MonitorRecorder::frames() {
    const std::lock_guard lock(mutex_);
    return samples_.size();
}

bool MonitorRecorder::waitUntilFlowing(std::size_t frameCount, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (frames() < frameCount && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return frames() >= frameCount;
}

const std::vector<float>& MonitorRecorder::finish() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (stream_) {
        pa_simple_free(stream_);
        stream_ = nullptr;
    }
    // Skip the first second of reads: the stream is still settling.
    std::vector<std::pair<double, double>> points; // frame, ms
    for (const auto& r : reads_) {
        if (r.endFrame > kRateHz) {
            points.emplace_back(static_cast<double>(r.endFrame), msSinceEpoch(r.at));
        }
    }
    if (points.size() >= 2) {
        const Line line = fitLine(points);
        fitMsPerFrame_ = line.slope;
        const double intercept = line.offset;
        // Reads come late, never early: lay the line on their earliest 5 %.
        std::vector<double> residuals;
        for (auto [x, y] : points) {
            residuals.push_back(y - (intercept + fitMsPerFrame_ * x));
        }
        fitStartMs_ = intercept + quantile(residuals, 0.05);
    }
    fitEnvelope();
    return samples_;
}

void MonitorRecorder::fitEnvelope() {
    envelope_.clear();
    floor_.clear();
    constexpr double kMsPerFrame = 1000.0 / kRateHz;
    for (const auto& r : reads_) {
        const double lead = msSinceEpoch(r.at) - kMsPerFrame * static_cast<double>(r.endFrame);
        const double piece = std::floor(static_cast<double>(r.endFrame) / kEnvelopePieceFrames);
        const double middle = (piece + 0.5) * kEnvelopePieceFrames;
        if (envelope_.empty() || envelope_.back().first != middle) {
            envelope_.emplace_back(middle, lead);
        } else {
            envelope_.back().second = std::min(envelope_.back().second, lead);
        }
    }
    // A second in which every delivery came late (4 ms, once, as busy loops started) is no
    // change of the sink's clock: the lowest of the seconds around it holds.
    for (std::size_t k = 0; k < envelope_.size(); ++k) {
        const std::size_t from = k >= kFloorPieces ? k - kFloorPieces : 0;
        const std::size_t to = std::min(envelope_.size(), k + kFloorPieces + 1);
        double lowest = envelope_[k].second;
        for (std::size_t j = from; j < to; ++j) {
            lowest = std::min(lowest, envelope_[j].second);
        }
        floor_.emplace_back(envelope_[k].first, lowest);
    }
}

namespace {

double interpolated(const std::vector<std::pair<double, double>>& knots, double frame,
                    double otherwise) {
    if (knots.empty()) {
        return otherwise;
    }
    const auto after = std::lower_bound(
        knots.begin(), knots.end(), frame,
        [](const std::pair<double, double>& knot, double f) { return knot.first < f; });
    if (after == knots.begin()) {
        return after->second;
    }
    if (after == knots.end()) {
        return knots.back().second;
    }
    const auto before = std::prev(after);
    const double share = (frame - before->first) / (after->first - before->first);
    return before->second + share * (after->second - before->second);
}

} // namespace

std::chrono::steady_clock::time_point MonitorRecorder::deliveredAt(double frame) const {
    const double ms = interpolated(floor_, frame, fitStartMs_) + 1000.0 / kRateHz * frame;
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(ms)));
}

std::vector<float> MonitorRecorder::samplesFrom(std::size_t frame) {
    const std::lock_guard lock(mutex_);
    return frame < samples_.size()
               ? std::vector<float>(samples_.begin() + static_cast<std::ptrdiff_t>(frame),
                                    samples_.end())
               : std::vector<float>{};
}

std::chrono::steady_clock::time_point MonitorRecorder::deliveredAtSoFar(double frame) {
    constexpr double kMsPerFrame = 1000.0 / kRateHz;
    double lead = 1e300;
    {
        const std::lock_guard lock(mutex_);
        const std::size_t last = reads_.empty() ? 0 : reads_.back().endFrame;
        for (auto r = reads_.rbegin(); r != reads_.rend() && r->endFrame + 2 * kRateHz > last;
             ++r) {
            lead = std::min(lead,
                            msSinceEpoch(r->at) - kMsPerFrame * static_cast<double>(r->endFrame));
        }
    }
    if (lead > 1e299) {
        lead = 0;
    }
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(lead + kMsPerFrame * frame)));
}

std::chrono::steady_clock::time_point MonitorRecorder::timeOfFrame(double frame) const {
    const double ms = fitStartMs_ + fitMsPerFrame_ * frame;
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(ms)));
}

double MonitorRecorder::lostMsBetween(std::size_t fromFrame, std::size_t toFrame) const {
    // The reads of the 300 ms after a frame sample every phase of the server's deliveries
    // against the recorder's chunks; the earliest bounds when the frame arrived most tightly.
    // The nominal rate, not the fitted one: frames lost would tilt the fit.
    constexpr double kMsPerFrame = 1000.0 / kRateHz;
    const auto arrivedMs = [this](std::size_t frame) {
        double earliest = 1e300;
        for (const auto& r : reads_) {
            if (r.endFrame >= frame && r.endFrame <= frame + kRateHz * 3 / 10) {
                earliest =
                    std::min(earliest, msSinceEpoch(r.at) -
                                           kMsPerFrame * static_cast<double>(r.endFrame - frame));
            }
        }
        return earliest;
    };
    return arrivedMs(toFrame) - arrivedMs(fromFrame) -
           kMsPerFrame * static_cast<double>(toFrame - fromFrame);
}

} // namespace ravolin::test
