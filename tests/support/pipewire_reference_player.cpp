/*
 * Plays a series of short clicks to a PipeWire server and works out when each one should be heard
 * on the steady clock. The constructor computes the click frames, starts a thread loop and
 * connects a stream. From then on PipeWire's data thread calls process(), which renders the clicks
 * and notes for each timed cycle its first frame and playing time. played() lays the click frames
 * on those notes; a mutex guards the notes between the two threads.
 */
#include "tests/support/pipewire_reference_player.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

namespace ravolin::test {
namespace {

constexpr int kChannels = 2;
constexpr std::uint32_t kBytesPerFrame = kChannels * sizeof(float);
// A twentieth of a second, 50 ms: by then the click's 10 ms decay has brought it from 0.5 down to
// about 0.003, so cutting it there is hardly a step.
constexpr std::size_t kClickFrames = PipeWireReferencePlayer::kRateHz / 20;

} // namespace

// Holds the PipeWire objects and what the data thread shares with the player. PipeWire is given
// its address as callback data, so it must stay in place while the stream lives.
struct PipeWireReferencePlayer::Loop {
    Options options;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    pw_stream_events events{};
    std::vector<std::size_t> clickFrames;
    std::size_t rendered = 0; // frames, on the data thread

    // Ties a count of rendered frames to the clock. Entries are added in rendering order, so
    // firstFrame never falls, which the search in played() relies on.
    struct Cycle {
        std::size_t firstFrame;
        double playsMs; // the first frame's, on the steady clock (ms since its epoch)
    };
    mutable std::mutex mutex;
    std::vector<Cycle> cycles;
    bool ready = false;

    explicit Loop(Options o) : options(std::move(o)) {
        for (int k = 0; k < options.clicks; ++k) {
            // With a first click at 500 ms and one every 250 ms, click 2 falls at 1000 ms, which
            // is frame kRateHz. The searches need these frames ascending.
            clickFrames.push_back(static_cast<std::size_t>(
                (options.firstClickMs + k * options.clickEveryMs) * kRateHz / 1000));
        }
        pw_init(nullptr, nullptr);
        loop = pw_thread_loop_new("ravolin-reference", nullptr);
        if (!loop) {
            return;
        }
        context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        if (!context || pw_thread_loop_start(loop) < 0) {
            return;
        }
        // The loop's thread is already running here, so the core and the stream are made under its
        // lock.
        pw_thread_loop_lock(loop);
        // The socket's full path picks the server in that runtime directory, whatever the
        // environment names as the default.
        const std::string remote = options.runtimeDir + "/pipewire-0";
        core = pw_context_connect(
            context, pw_properties_new(PW_KEY_REMOTE_NAME, remote.c_str(), nullptr), 0);
        if (core) {
            openStream();
        }
        pw_thread_loop_unlock(loop);
    }

    // The stream goes before its core, both under the lock. The lock is released before the stop,
    // which waits for the loop's thread to end. The context uses the loop, so the loop is
    // destroyed last. Each check covers a constructor that returned early.
    ~Loop() {
        if (loop) {
            pw_thread_loop_lock(loop);
            if (stream) {
                pw_stream_destroy(stream);
            }
            if (core) {
                pw_core_disconnect(core);
            }
            pw_thread_loop_unlock(loop);
            pw_thread_loop_stop(loop);
        }
        if (context) {
            pw_context_destroy(context);
        }
        if (loop) {
            pw_thread_loop_destroy(loop);
        }
    }

    void openStream() {
        // Asks for cycles of quantumFrames; a request, so process() goes by the buffer it gets and
        // not by this number.
        const std::string latency = std::to_string(options.quantumFrames) + "/48000";
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                                 "Playback", PW_KEY_MEDIA_ROLE, "Music",
                                                 PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
        stream = pw_stream_new(core, "reference clicks", props);
        if (!stream) {
            return;
        }
        // events and listener are members because the stream keeps pointers to them after this
        // method returns.
        events.version = PW_VERSION_STREAM_EVENTS;
        events.process = &Loop::onProcess;
        pw_stream_add_listener(stream, &listener, &events, this);
        std::array<std::uint8_t, 1024> buffer{};
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), buffer.size());
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = kRateHz;
        info.channels = kChannels;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[] = {
            spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        // RT_PROCESS has process() called straight on the data thread; MAP_BUFFERS makes the
        // sample memory reachable through d.data.
        const auto flags = static_cast<pw_stream_flags>(
            PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
        if (pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
            pw_stream_destroy(stream);
            stream = nullptr;
            return;
        }
        // Set once the connect request is accepted; that cycles really run shows only in the notes
        // process() takes.
        ready = true;
    }

    // The click's value at a frame: finds the last click starting at or before it and evaluates a
    // decaying 1 kHz cosine from there. Before the first click and 50 ms after a start it is
    // silence. Only the latest click counts, so one starting sooner than that cuts its predecessor
    // off.
    float sampleAt(std::size_t frame) const {
        const auto next = std::upper_bound(clickFrames.begin(), clickFrames.end(), frame);
        if (next == clickFrames.begin()) {
            return 0;
        }
        // Zero on the click's own frame, where the cosine gives the full 0.5: the onset is the
        // peak, with no rise to blur the moment.
        const std::size_t j = frame - *std::prev(next);
        if (j >= kClickFrames) {
            return 0;
        }
        const double t = static_cast<double>(j) / kRateHz;
        return static_cast<float>(0.5 * std::cos(2 * std::numbers::pi * 1000 * t) *
                                  std::exp(-t / 0.01));
    }

    static void onProcess(void* data) { static_cast<Loop*>(data)->process(); }

    void process() {
        pw_buffer* b = pw_stream_dequeue_buffer(stream);
        if (!b) {
            return;
        }
        spa_data& d = b->buffer->datas[0];
        if (!d.data || !d.chunk) {
            // A dequeued buffer goes back even when unused, or the stream would run out of them.
            pw_stream_queue_buffer(stream, b);
            return;
        }
        // The whole buffer is the ceiling; requested, when the server gives it, lowers this to
        // what the cycle needs.
        std::uint32_t frames = d.maxsize / kBytesPerFrame;
        if (b->requested > 0) {
            frames = std::min(frames, static_cast<std::uint32_t>(b->requested));
        }
        pw_time time{};
        pw_stream_get_time_n(stream, &time, sizeof time);
        // Without a valid time the cycle is not noted but still rendered, and its clicks are
        // placed from an earlier note.
        if (time.rate.denom > 0 && time.now > 0) {
            // The cycle's start is on the monotonic clock, which the steady clock reads.
            const double tickMs = 1000.0 * time.rate.num / time.rate.denom;
            // now is in nanoseconds, delay in ticks of the given rate, buffered in frames of the
            // stream. At a rate of 1/48000 a delay of 960 ticks adds 20 ms.
            const double playsMs = static_cast<double>(time.now) / 1e6 +
                                   static_cast<double>(time.delay) * tickMs +
                                   static_cast<double>(time.buffered) * 1000.0 / kRateHz;
            const std::lock_guard lock(mutex);
            // Noted before rendered advances, so the time belongs to the first frame of this
            // buffer.
            cycles.push_back({rendered, playsMs});
        }
        auto* out = static_cast<float*>(d.data);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float v = sampleAt(rendered + i);
            out[2 * i] = v;
            out[2 * i + 1] = v;
        }
        rendered += frames;
        d.chunk->offset = 0;
        d.chunk->stride = static_cast<std::int32_t>(kBytesPerFrame);
        d.chunk->size = frames * kBytesPerFrame;
        pw_stream_queue_buffer(stream, b);
    }
};

PipeWireReferencePlayer::PipeWireReferencePlayer(Options options)
    : loop_(std::make_unique<Loop>(std::move(options))) {}

PipeWireReferencePlayer::~PipeWireReferencePlayer() = default;

bool PipeWireReferencePlayer::ok() const {
    return loop_->ready;
}

// Polls the notes until rendering is well past the last click; false at the limit, without a
// working stream or with no clicks.
bool PipeWireReferencePlayer::waitUntilPlayed(std::chrono::milliseconds limit) {
    if (!ok() || loop_->clickFrames.empty()) {
        return false;
    }
    // firstFrame counts frames rendered, not heard, so half a second is added after the last
    // click's start for its tail and the way to the output.
    const std::size_t needed = loop_->clickFrames.back() + kRateHz / 2;
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        {
            const std::lock_guard lock(loop_->mutex);
            if (!loop_->cycles.empty() && loop_->cycles.back().firstFrame >= needed) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Places each click by the last cycle starting at or before it, counting on at the nominal rate: a
// click kRateHz / 100 frames into a cycle plays 10 ms after the cycle's first frame. A click not
// yet rendered is reckoned from the latest cycle, so wait for waitUntilPlayed() first.
std::vector<PipeWireReferencePlayer::Played> PipeWireReferencePlayer::played() const {
    const std::lock_guard lock(loop_->mutex);
    std::vector<Played> result;
    for (const std::size_t frame : loop_->clickFrames) {
        const auto after =
            std::upper_bound(loop_->cycles.begin(), loop_->cycles.end(), frame,
                             [](std::size_t f, const Loop::Cycle& c) { return f < c.firstFrame; });
        // No noted cycle starts early enough to time this click, so it is left out and the result
        // can be shorter than the list of clicks.
        if (after == loop_->cycles.begin()) {
            continue;
        }
        const auto& cycle = *std::prev(after);
        const double ms =
            cycle.playsMs + static_cast<double>(frame - cycle.firstFrame) * 1000.0 / kRateHz;
        result.push_back({frame, Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double, std::milli>(ms)))});
    }
    return result;
}

} // namespace ravolin::test
