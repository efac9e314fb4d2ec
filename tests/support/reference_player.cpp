/*
 * Plays a stream of clicks through libpulse and works out when each one was heard from the
 * server's timing answers. Three threads share the work: the caller's sets up and reads results,
 * the mainloop's runs the callbacks that fill the stream and record answers, and a third keeps
 * asking for timing. The mainloop lock guards the libpulse objects, while a separate mutex guards
 * the recorded answers, so reading results does not hold up the audio. played() then shifts the
 * answers near each click to the click's own frame and picks one moment from them.
 */
#include "tests/support/reference_player.h"

#include "tests/support/statistics.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>

namespace ravolin::test {
namespace {

constexpr int kChannels = 2;
constexpr std::size_t kBytesPerFrame = kChannels * sizeof(float);
// A 1 kHz tone that starts at its peak and dies away within 50 ms.
constexpr std::size_t kClickFrames = ReferencePlayer::kRateHz / 20;

double msSinceEpoch(ReferencePlayer::Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// Cuts to whole frames before multiplying, so the result is a multiple of the frame size: 40 ms is
// 1920 frames, 15360 bytes.
std::uint32_t bytesFor(double ms) {
    return static_cast<std::uint32_t>(ms * ReferencePlayer::kRateHz / 1000) *
           static_cast<std::uint32_t>(kBytesPerFrame);
}

} // namespace

// `clickFrames` is filled before any other thread starts and then only read, so it needs no lock.
// `written` belongs to the write callback.
struct ReferencePlayer::Loop {
    Options options;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool ready = false;
    std::size_t written = 0; // frames
    std::vector<std::size_t> clickFrames;

    struct Answer {
        double readFrame;
        double readFramePlaysMs; // steady clock, ms since its epoch
    };
    mutable std::mutex mutex;
    std::vector<Answer> answers;
    std::jthread asker;

    explicit Loop(Options o) : options(std::move(o)) {
        // With the defaults, click 1 is at 1300 ms, frame 62400. The frames must ascend, as
        // sampleAt() searches them by halves.
        for (int k = 0; k < options.clicks; ++k) {
            clickFrames.push_back(static_cast<std::size_t>(
                (options.firstClickMs + k * options.clickEveryMs) * kRateHz / 1000));
        }
        mainloop = pa_threaded_mainloop_new();
        if (!mainloop) {
            return;
        }
        context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "ravolin-reference");
        if (!context) {
            return;
        }
        pa_context_set_state_callback(context, &Loop::onContextState, this);
        // Held from before the connection starts until the stream is ready or has failed, so no
        // state change slips by between a check and the wait. The wait itself releases the lock to
        // let the callbacks run.
        pa_threaded_mainloop_lock(mainloop);
        const bool started =
            pa_context_connect(context, options.server.empty() ? nullptr : options.server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
            pa_threaded_mainloop_start(mainloop) >= 0;
        while (started) {
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                openStream();
                break;
            }
            // A failed or ended context will not become ready; leaving here keeps `stream` null
            // and `ready` false.
            if (!PA_CONTEXT_IS_GOOD(state)) {
                break;
            }
            pa_threaded_mainloop_wait(mainloop);
        }
        // Skipped when openStream() left no stream. The state is read afresh after each wake,
        // since a signal says only that something changed.
        while (stream) {
            const auto state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) {
                ready = true;
                break;
            }
            if (!PA_STREAM_IS_GOOD(state)) {
                break;
            }
            pa_threaded_mainloop_wait(mainloop);
        }
        pa_threaded_mainloop_unlock(mainloop);
        if (ready) {
            asker = std::jthread([this](std::stop_token stop) { ask(stop); });
        }
    }

    ~Loop() {
        // Assigning an empty jthread asks the thread to stop and joins it. This comes first,
        // because ask() uses the mainloop and the stream. Once the mainloop has stopped too, no
        // callback can run, and the rest is taken down without the lock, the stream before its
        // context.
        asker = {};
        if (mainloop) {
            pa_threaded_mainloop_stop(mainloop);
        }
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (mainloop) {
            pa_threaded_mainloop_free(mainloop);
        }
    }

    void openStream() {
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kRateHz, kChannels};
        stream = pa_stream_new(context, "reference clicks", &format, nullptr);
        if (!stream) {
            return;
        }
        pa_stream_set_state_callback(stream, &Loop::onStreamState, this);
        pa_stream_set_write_callback(stream, &Loop::onWrite, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // The target fill and the smallest request, in bytes; the fields set to -1 are left for
        // the server to choose.
        attr.tlength = bytesFor(options.bufferMs);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = bytesFor(options.requestMs);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // No interpolation: each answer is taken as the server gave it.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream,
                                       options.sink.empty() ? nullptr : options.sink.c_str(), &attr,
                                       flags, nullptr, nullptr) < 0) {
            // A null stream tells the constructor that there is nothing to wait for.
            pa_stream_unref(stream);
            stream = nullptr;
        }
    }

    // Asks at uneven intervals, so that the answers fall at every phase of the server's cycle.
    void ask(const std::stop_token& stop) {
        // The fixed seed gives the same row of pauses, 2 to 6 ms, in each run.
        std::minstd_rand random(7);
        std::uniform_int_distribution<int> us(2000, 6000);
        while (!stop.stop_requested()) {
            pa_threaded_mainloop_lock(mainloop);
            if (pa_operation* op = pa_stream_update_timing_info(stream, &Loop::onTiming, this)) {
                // Gives up only this reference; the request goes on and its answer reaches
                // onTiming() on the mainloop thread.
                pa_operation_unref(op);
            }
            pa_threaded_mainloop_unlock(mainloop);
            std::this_thread::sleep_for(std::chrono::microseconds(us(random)));
        }
    }

    float sampleAt(std::size_t frame) const {
        // The first click after `frame`, so the one before it is the latest begun. At frame 48000
        // with a click there, j is 0 and the sample is the full 0.5.
        const auto next = std::upper_bound(clickFrames.begin(), clickFrames.end(), frame);
        if (next == clickFrames.begin()) {
            return 0;
        }
        const std::size_t j = frame - *std::prev(next);
        if (j >= kClickFrames) {
            return 0;
        }
        const double t = static_cast<double>(j) / kRateHz;
        return static_cast<float>(0.5 * std::cos(2 * std::numbers::pi * 1000 * t) *
                                  std::exp(-t / 0.01));
    }

    static void onContextState(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Loop*>(self)->mainloop, 0);
    }

    static void onStreamState(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Loop*>(self)->mainloop, 0);
    }

    static void onWrite(pa_stream* s, std::size_t bytes, void* opaque) {
        auto* self = static_cast<Loop*>(opaque);
        void* data = nullptr;
        // The call may lower `bytes`, so the frames are counted from its value afterwards.
        if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data) {
            return;
        }
        const std::size_t frames = bytes / kBytesPerFrame;
        auto* out = static_cast<float*>(data);
        for (std::size_t i = 0; i < frames; ++i) {
            const float v = self->sampleAt(self->written + i);
            out[2 * i] = v;
            out[2 * i + 1] = v;
        }
        // Moves by exactly what is written, with no seeking, so `written` stays the stream
        // position that the server's read index is compared with.
        self->written += frames;
        pa_stream_write(s, data, frames * kBytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE);
    }

    static void onTiming(pa_stream* s, int success, void* opaque) {
        auto* self = static_cast<Loop*>(opaque);
        const pa_timing_info* info = success ? pa_stream_get_timing_info(s) : nullptr;
        // Before playback runs, or with a read index marked corrupt, an answer would place the
        // frames wrongly, so it is dropped.
        if (!info || !info->playing || info->read_index_corrupt) {
            return;
        }
        // The answer's moment is on the system clock (the server's, the same host's); its
        // distance from this moment is laid onto the steady clock.
        const auto steadyNow = Clock::now();
        timeval now{};
        pa_gettimeofday(&now);
        // pa_timeval_diff gives the distance without a sign; the comparison puts it back, negative
        // if the stamp lies ahead of now.
        const double answerAgoMs = static_cast<double>(pa_timeval_diff(&now, &info->timestamp)) /
                                   1000 * (pa_timeval_cmp(&now, &info->timestamp) >= 0 ? 1 : -1);
        const double readFrame = static_cast<double>(info->read_index) / kBytesPerFrame;
        // An answer 2 ms old with 25 ms still held in the sink means that the frame at the read
        // index plays 23 ms from now.
        const double playsMs =
            msSinceEpoch(steadyNow) - answerAgoMs + static_cast<double>(info->sink_usec) / 1000;
        const std::lock_guard lock(self->mutex);
        self->answers.push_back({readFrame, playsMs});
    }
};

ReferencePlayer::ReferencePlayer(Options options)
    : loop_(std::make_unique<Loop>(std::move(options))) {}

ReferencePlayer::~ReferencePlayer() = default;

bool ReferencePlayer::ok() const {
    return loop_->ready;
}

bool ReferencePlayer::waitUntilPlayed(std::chrono::milliseconds limit) {
    // Without a stream no answer would come, and without clicks back() below would have no
    // element.
    if (!ok() || loop_->clickFrames.empty()) {
        return false;
    }
    // Answered for as long after the last click as played() looks.
    const double needed = static_cast<double>(loop_->clickFrames.back()) + kRateHz / 2.0;
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        {
            const std::lock_guard lock(loop_->mutex);
            // With the defaults the last click is at frame 177600, so the newest answer must have
            // reached frame 201600.
            if (!loop_->answers.empty() && loop_->answers.back().readFrame >= needed) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<ReferencePlayer::Played> ReferencePlayer::played() const {
    const std::lock_guard lock(loop_->mutex);
    std::vector<Played> result;
    for (const std::size_t frame : loop_->clickFrames) {
        std::vector<double> said;
        for (const auto& a : loop_->answers) {
            // Half a second either way, 24000 frames. With clicks 300 ms apart these windows
            // overlap, so one answer can count for several clicks.
            if (std::abs(a.readFrame - static_cast<double>(frame)) <= kRateHz / 2.0) {
                // Moves the answer to the click at the nominal rate: if frame 47520 plays at T,
                // frame 48000 plays at T + 10 ms.
                said.push_back(a.readFramePlaysMs +
                               (static_cast<double>(frame) - a.readFrame) * 1000 / kRateHz);
            }
        }
        // A click without answers is left out, so the result can be shorter than the list of
        // clicks; match entries by `frame`, not by index.
        if (said.empty()) {
            continue;
        }
        // Nearly the earliest: now and then an answer comes out milliseconds early (PulseAudio
        // with another stream that had just started playing: 12 ms).
        const double earliest = quantile(said, 0.05);
        // The spread runs from the chosen value, not from the least: of 250 answers, from the 13th
        // lowest to the highest.
        const double latest = *std::max_element(said.begin(), said.end());
        result.push_back({frame,
                          Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double, std::milli>(earliest))),
                          latest - earliest});
    }
    return result;
}

} // namespace ravolin::test
