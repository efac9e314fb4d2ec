#include "sound/pulse_output.h"

#include "sound/stream_core.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace ravolin::sound {
namespace {

constexpr int kChannels = 2;
constexpr std::size_t kBytesPerFrame = kChannels * sizeof(float);
constexpr pa_usec_t kReconnectUs = pa_usec_t{kReconnectEveryMs} * 1000;
// How long past its buffer a draining stream may take to be reported dry.
constexpr double kDrainLimitMs = 1000;
// A reply older than this says nothing reliable about now.
constexpr double kStaleReportMs = 20;
// The synthesizer silent this long, the deep buffer comes back.
constexpr double kToneOverMs = 1000;
// Played on after the cork, the stream starts as soon as this much is queued; until it has
// said when it plays it is filled no further, so that a click for now lands by that report,
// not behind sound written blind.
constexpr double kBlindFillMs = 20;
// Until it says so, a stream played on is asked again this often, not at each reply: asked
// as fast as it answers, a busy server spends its main loop answering and serves no stream.
// Past the limit it is filled as if its server never reported.
constexpr pa_usec_t kReportRetryUs = 2000;
constexpr auto kReportWaitLimit = std::chrono::milliseconds(100);
// A metronome plays along with music being practised: the desktop treats it like a music
// player (its volume group, ducked by a phone call), not like a notification sound.
const char* const kMediaRole = "music";

uint32_t bytesFor(double ms, double rateHz) {
    return static_cast<uint32_t>(ms * rateHz / 1000.0) * static_cast<uint32_t>(kBytesPerFrame);
}

} // namespace

struct PulseOutput::Loop {
    StreamCore& core;
    OutputSettings settings;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_io_event* wakeEvent = nullptr;
    pa_time_event* retryEvent = nullptr;
    pa_time_event* idleEvent = nullptr;
    int wakeFd = -1;
    // Silent for a while, the stream is let run dry and then corked: a corked stream wakes
    // nothing, and uncorked it plays sooner than a new one would start (a new stream played a
    // run's first beat 38 ms late on PipeWire, 8 ms on PulseAudio).
    enum class Idle { Playing, Draining, Corked };
    Idle idle = Idle::Playing;
    bool resuming = false; // uncorked: the next fill is the first since the stream stood still
    bool awaitingReport = false;
    std::chrono::steady_clock::time_point awaitingSince;
    pa_time_event* reportRetry = nullptr;
    size_t writtenBlind = 0;
    pa_time_event* drainLimit = nullptr;
    bool streamStarted = false;
    bool onPipeWire = false;
    bool serverKnown = false;
    // The buffer asked for: deep while only clicks sound, short while the synthesizer does.
    bool toneBuffer = false;
    double synthQuietMs = 0;
    timeval lastReport{};
    std::vector<float> rewritten; // the frames written again, sized once

    // Until open() has its answer.
    std::mutex openMutex;
    std::condition_variable openChanged;
    int openState = 0; // 0 waiting, 1 ready, -1 failed

    Loop(StreamCore& c, const OutputSettings& st) : core(c), settings(st) {
        rewritten.reserve(2 * static_cast<std::size_t>(settings.pulseBufferMs * settings.rateHz));
    }

    pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(mainloop); }
    // The server rewrites what it holds (PulseAudio); PipeWire's service keeps a short queue.
    bool rewrites() const { return !onPipeWire; }

    void setOpenState(int state) {
        {
            std::lock_guard lock(openMutex);
            if (openState != 0) {
                return;
            }
            openState = state;
        }
        openChanged.notify_all();
    }

    bool connect() {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kApplicationName);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kApplicationId);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kApplicationId);
        context = pa_context_new_with_proplist(api(), kApplicationName, props);
        pa_proplist_free(props);
        if (!context) {
            return false;
        }
        pa_context_set_state_callback(context, &Loop::onContextState, this);
        // Starting a sound server is not a metronome's business: without one, FluidSynth's
        // ALSA or JACK driver plays.
        return pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }

    void dropContext() {
        dropStream();
        serverKnown = false;
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
    }

    // A one-shot timer on the loop's thread, `us` from now; the callback frees it.
    pa_time_event* timerIn(pa_usec_t us, pa_time_event_cb_t callback) {
        timeval at{};
        pa_timeval_add(pa_gettimeofday(&at), us);
        return api()->time_new(api(), &at, callback, this);
    }

    void scheduleRetry() {
        if (!retryEvent) {
            retryEvent = timerIn(kReconnectUs, &Loop::onRetry);
        }
    }

    static void onRetry(pa_mainloop_api* a, pa_time_event* e, const timeval*, void* data) {
        auto* self = static_cast<Loop*>(data);
        a->time_free(e);
        self->retryEvent = nullptr;
        self->dropContext();
        if (!self->connect()) {
            self->dropContext();
            self->scheduleRetry();
        }
    }

    static void onContextState(pa_context* c, void* data) {
        auto* self = static_cast<Loop*>(data);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            // Which server answers decides the buffer; its name comes first.
            self->serverKnown = false;
            if (pa_operation* op = pa_context_get_server_info(c, &Loop::onServerInfo, self)) {
                pa_operation_unref(op);
            } else {
                self->serverReady(nullptr);
            }
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->setOpenState(-1);
            // Lost after a good start: try again quietly until the server is back. The
            // objects go in the retry, not inside their own callback.
            self->core.setStreaming(false);
            self->scheduleRetry();
            break;
        default:
            break;
        }
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
        static_cast<Loop*>(data)->serverReady(info);
    }

    void serverReady(const pa_server_info* info) {
        if (!context || pa_context_get_state(context) != PA_CONTEXT_READY) {
            return; // lost on the way: the state callback says so
        }
        serverKnown = true;
        onPipeWire = info && info->server_name && std::strstr(info->server_name, "PipeWire");
        core.setRewrites(rewrites());
        setOpenState(1);
        if (core.streaming() || !core.silent()) {
            openStream();
        }
    }

    double grantedBufferMs() const {
        const pa_buffer_attr* granted = stream ? pa_stream_get_buffer_attr(stream) : nullptr;
        return granted
                   ? static_cast<double>(granted->tlength / kBytesPerFrame) * 1000 / settings.rateHz
                   : settings.pulseBufferMs;
    }

    pa_buffer_attr bufferAttr() const {
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        const double rate = settings.rateHz;
        if (onPipeWire) {
            attr.tlength = bytesFor(settings.pipeWireServiceBufferMs, rate);
            attr.minreq = bytesFor(settings.pipeWireServiceRequestMs, rate);
            // The service would wait for 42 ms before it plays the stream on, more than the
            // quiet queue holds.
            attr.prebuf = bytesFor(quietQueueMs(), rate);
            return attr;
        }
        attr.tlength =
            bytesFor(toneBuffer ? settings.pulseToneBufferMs : settings.pulseBufferMs, rate);
        attr.minreq =
            bytesFor(toneBuffer ? settings.pulseToneRequestMs : settings.pulseRequestMs, rate);
        // Played on after the cork, the stream starts as soon as a little is queued.
        attr.prebuf = bytesFor(kBlindFillMs, rate);
        return attr;
    }

    // On PipeWire's service: while a click may come for now at any moment, no more than this
    // is queued, so that it finds its frame (the delay ahead, less its sample's attack, the
    // synthesizer's block and the jitter of the clock's reports) not yet written.
    double quietQueueMs() const { return settings.delayMs - 20; }

    void openStream() {
        if (stream || !serverKnown || !context ||
            pa_context_get_state(context) != PA_CONTEXT_READY) {
            return;
        }
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(settings.rateHz),
                                    kChannels};
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, kMediaRole);
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, kStreamName);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kApplicationId);
        stream = pa_stream_new_with_proplist(context, kStreamName, &format, nullptr, props);
        pa_proplist_free(props);
        if (!stream) {
            return;
        }
        toneBuffer = false;
        synthQuietMs = 0;
        const pa_buffer_attr attr = bufferAttr();
        pa_stream_set_write_callback(stream, &Loop::onWrite, this);
        pa_stream_set_state_callback(stream, &Loop::onStreamState, this);
        pa_stream_set_underflow_callback(stream, &Loop::onUnderflow, this);
        pa_stream_set_latency_update_callback(stream, &Loop::onTiming, this);
        // On PulseAudio the sink takes the whole buffer less two requests as its latency;
        // PipeWire's service wants ADJUST_LATENCY to keep its graph's cycle short (see
        // OutputSettings). No interpolation either way: each reply is taken as it is, since
        // the service's read index moves a whole cycle at a time, which libpulse's
        // interpolation follows neither at the right rate nor within a cycle.
        const auto flags = onPipeWire ? PA_STREAM_ADJUST_LATENCY : PA_STREAM_NOFLAGS;
        streamStarted = false;
        lastReport = {};
        core.setStreaming(true);
        core.countStreamOpened();
        if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            dropStream();
        }
    }

    void dropStream() {
        if (idleEvent) {
            api()->time_free(idleEvent);
            idleEvent = nullptr;
        }
        cancelDrainLimit();
        cancelReportRetry();
        idle = Idle::Playing;
        resuming = false;
        awaitingReport = false;
        if (stream) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream, nullptr, nullptr);
            pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        core.setStreaming(false);
    }

    static void onStreamState(pa_stream* s, void* data) {
        auto* self = static_cast<Loop*>(data);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            self->scheduleIdleClose(); // the next wake opens a new one
        }
    }

    void scheduleIdleClose() {
        if (!idleEvent) {
            idleEvent = timerIn(0, &Loop::onIdleClose);
        }
    }

    static void onIdleClose(pa_mainloop_api* a, pa_time_event* e, const timeval*, void* data) {
        auto* self = static_cast<Loop*>(data);
        a->time_free(e);
        self->idleEvent = nullptr;
        self->dropStream();
        // A message may have come while the stream was closing.
        if (!self->core.silent()) {
            self->openStream();
        }
    }

    // The deep buffer while only clicks sound, the short one while the synthesizer sounds.
    void chooseBuffer(size_t bytes) {
        if (onPipeWire) {
            return;
        }
        synthQuietMs = core.synthSounding()
                           ? 0
                           : synthQuietMs + static_cast<double>(bytes / kBytesPerFrame) * 1000 /
                                                settings.rateHz;
        const bool wanted = core.synthSounding() || (toneBuffer && synthQuietMs < kToneOverMs);
        if (wanted != toneBuffer) {
            toneBuffer = wanted;
            const pa_buffer_attr attr = bufferAttr();
            if (pa_operation* op = pa_stream_set_buffer_attr(stream, &attr, nullptr, nullptr)) {
                pa_operation_unref(op);
            }
        }
    }

    static void onWrite(pa_stream* s, size_t requested, void* data) {
        static_cast<Loop*>(data)->write(s, requested);
    }

    void write(pa_stream* s, size_t requested) {
        if (!streamStarted) {
            streamStarted = true;
            core.streamStarted(grantedBufferMs());
        }
        if (idle != Idle::Playing) {
            return; // let it run dry
        }
        if (resuming) {
            resuming = false;
            awaitingReport = true;
            awaitingSince = std::chrono::steady_clock::now();
            writtenBlind = 0;
            core.streamInterrupted(kBlindFillMs);
        }
        // A click handed over for frames written already (a run's first beat, due at once)
        // goes in where it belongs before the stream is filled on, and a cancel comes out of
        // them: left to the fill, the click would start the new block, up to a buffer late, and
        // the cancel would reach only the new block.
        rewriteChanges();
        requested = toWrite(s, requested);
        while (requested >= kBytesPerFrame) {
            void* buffer = nullptr;
            size_t bytes = requested;
            if (pa_stream_begin_write(s, &buffer, &bytes) < 0 || !buffer) {
                return;
            }
            bytes -= bytes % kBytesPerFrame;
            if (bytes == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            core.fill(std::span(static_cast<float*>(buffer), bytes / sizeof(float)));
            pa_stream_write(s, buffer, bytes, nullptr, 0, PA_SEEK_RELATIVE);
            requested -= bytes;
            if (awaitingReport) {
                writtenBlind += bytes;
            }
            chooseBuffer(bytes);
        }
        if (core.idleDue() && idle == Idle::Playing) {
            startDraining();
        }
        askTiming(s);
    }

    // How much of a request is written now. Until a stream played on after the cork has
    // reported when it plays, no more than a little in all. On PipeWire's service, while the
    // core wants a short queue (no run goes and nothing is held), no more than the quiet
    // queue: the service queues 62 ms of the 84 asked for, past what the delay allows.
    size_t toWrite(pa_stream* s, size_t requested) const {
        const pa_buffer_attr* granted = pa_stream_get_buffer_attr(s);
        if (!granted) {
            return requested;
        }
        const size_t target = granted->tlength;
        if (onPipeWire && core.wantsShortQueue()) {
            const size_t quiet = std::max(size_t{granted->prebuf},
                                          size_t{bytesFor(quietQueueMs(), settings.rateHz)});
            requested -= std::min(requested, target - std::min(target, quiet));
        }
        if (awaitingReport) {
            // As much as the server needs to play on.
            const size_t blind = granted->prebuf;
            requested = std::min(requested, blind - std::min(blind, writtenBlind));
        }
        return requested;
    }

    // What the server asked for and was not given yet (while the stream stood still, or
    // waited for a report), written now rather than at its next request.
    void writeWhatIsAsked() {
        const size_t writable = pa_stream_writable_size(stream);
        if (writable != static_cast<size_t>(-1) && writable > 0) {
            write(stream, writable);
        }
    }

    // Frames the server holds and has not played that are to sound otherwise, written again
    // where they stand in the stream.
    void rewriteChanges() {
        if (!stream || !rewrites() || !streamStarted || idle != Idle::Playing || awaitingReport) {
            return;
        }
        const auto from = core.rewrite(settings.pulseRewriteMarginMs, rewritten);
        if (!from || rewritten.empty()) {
            return;
        }
        pa_stream_write(stream, rewritten.data(), rewritten.size() * sizeof(float), nullptr,
                        *from * static_cast<int64_t>(kBytesPerFrame), PA_SEEK_ABSOLUTE);
    }

    // The server ran out of sound and paused the stream until it is refilled (the program
    // stood still, or the machine starved it): its clock is found again, from reports asked
    // as often as at a start.
    static void onUnderflow(pa_stream*, void* data) {
        auto* self = static_cast<Loop*>(data);
        if (self->idle == Idle::Draining) {
            self->cork();
            return;
        }
        self->core.countUnderrun();
        if (self->streamStarted) {
            self->core.streamInterrupted(self->grantedBufferMs());
        }
        if (self->awaitingReport) {
            // A server that never reports gets the stream filled; it asks for nothing more.
            self->stopAwaitingReport();
        }
    }

    void stopAwaitingReport() {
        awaitingReport = false;
        cancelReportRetry();
        writeWhatIsAsked();
    }

    // The stream is not playing yet: asked again in a moment, or filled past the limit.
    void askTimingLater() {
        if (reportRetry) {
            return;
        }
        if (std::chrono::steady_clock::now() - awaitingSince > kReportWaitLimit) {
            stopAwaitingReport();
            return;
        }
        reportRetry = timerIn(kReportRetryUs, &Loop::onReportRetry);
    }

    static void onReportRetry(pa_mainloop_api* a, pa_time_event* e, const timeval*, void* data) {
        auto* self = static_cast<Loop*>(data);
        a->time_free(e);
        self->reportRetry = nullptr;
        if (self->stream && self->awaitingReport) {
            self->askTiming(self->stream);
        }
    }

    void cancelReportRetry() {
        if (reportRetry) {
            api()->time_free(reportRetry);
            reportRetry = nullptr;
        }
    }

    void askTiming(pa_stream* s) {
        if (!awaitingReport && !core.reportWanted()) {
            return;
        }
        if (pa_operation* op = pa_stream_update_timing_info(s, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
    }

    // A reply from the server: the frame it had taken from the stream when it answered, less
    // what its sink still holds, moved on by the reply's age.
    static void onTiming(pa_stream* s, void* data) {
        auto* self = static_cast<Loop*>(data);
        const pa_timing_info* info = pa_stream_get_timing_info(s);
        // Before playback has begun the stream's position stands still: no report then. A
        // stream played on after the cork begins as soon as what it was given arrives.
        if (!info || !info->playing || info->read_index_corrupt || info->read_index < 0 ||
            !self->streamStarted) {
            if (self->awaitingReport) {
                self->askTimingLater();
            }
            return;
        }
        if (info->timestamp.tv_sec == self->lastReport.tv_sec &&
            info->timestamp.tv_usec == self->lastReport.tv_usec) {
            return; // the same reply again, not a new measurement
        }
        self->lastReport = info->timestamp;
        timeval now{};
        pa_gettimeofday(&now);
        const double ageMs = static_cast<double>(pa_timeval_diff(&now, &info->timestamp)) / 1000.0;
        if (pa_timeval_cmp(&now, &info->timestamp) < 0 || ageMs > kStaleReportMs) {
            if (self->awaitingReport) {
                self->askTimingLater();
            }
            return;
        }
        const double rate = self->settings.rateHz;
        const double usec = -static_cast<double>(info->sink_usec) + ageMs * 1000.0;
        const double frame =
            static_cast<double>(info->read_index / static_cast<int64_t>(kBytesPerFrame)) +
            usec * rate / 1e6;
        self->core.streamPlaying(frame);
        if (self->awaitingReport) {
            self->stopAwaitingReport();
            self->rewriteChanges();
        }
    }

    // What is queued plays out first; the server then reports the stream dry. A server that
    // never does gets its stream closed instead, as a stream that failed.
    void startDraining() {
        idle = Idle::Draining;
        core.setStreaming(false); // the next wake comes here
        cancelDrainLimit();
        drainLimit = timerIn(static_cast<pa_usec_t>((grantedBufferMs() + kDrainLimitMs) * 1000),
                             &Loop::onDrainLimit);
    }

    static void onDrainLimit(pa_mainloop_api* a, pa_time_event* e, const timeval*, void* data) {
        auto* self = static_cast<Loop*>(data);
        a->time_free(e);
        self->drainLimit = nullptr;
        if (self->idle == Idle::Draining) {
            self->scheduleIdleClose();
        }
    }

    void cancelDrainLimit() {
        if (drainLimit) {
            api()->time_free(drainLimit);
            drainLimit = nullptr;
        }
    }

    void cork() {
        cancelDrainLimit();
        idle = Idle::Corked;
        if (pa_operation* op = pa_stream_cork(stream, 1, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
    }

    // Something is to be played again: a drained stream plays on from where it stood still,
    // a draining one from what it still holds.
    void resume() {
        if (idle == Idle::Corked) {
            resuming = true;
            if (pa_operation* op = pa_stream_cork(stream, 0, nullptr, nullptr)) {
                pa_operation_unref(op);
            }
        }
        cancelDrainLimit();
        idle = Idle::Playing;
        core.setStreaming(true);
        core.playsOn();
        // The server asked for this while the stream was let run dry, and asks no more.
        writeWhatIsAsked();
    }

    static void onWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* data) {
        auto* self = static_cast<Loop*>(data);
        eventfd_t value = 0;
        eventfd_read(fd, &value);
        if (!self->stream) {
            self->openStream();
            return;
        }
        if (self->idle != Idle::Playing) {
            self->resume();
        }
        self->rewriteChanges();
    }
};

std::unique_ptr<AudioOutput> PulseOutput::open(StreamCore& core, Synthesizer&,
                                               const OutputSettings& settings) {
    auto output = std::make_unique<PulseOutput>();
    output->loop_ = std::make_unique<Loop>(core, settings);
    Loop& loop = *output->loop_;
    loop.mainloop = pa_threaded_mainloop_new();
    loop.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!loop.mainloop || loop.wakeFd < 0) {
        return nullptr;
    }
    pa_threaded_mainloop_set_name(loop.mainloop, "ravolin-audio");
    pa_threaded_mainloop_lock(loop.mainloop);
    loop.wakeEvent =
        loop.api()->io_new(loop.api(), loop.wakeFd, PA_IO_EVENT_INPUT, &Loop::onWake, &loop);
    const bool connecting = loop.connect();
    pa_threaded_mainloop_unlock(loop.mainloop);
    if (!connecting || pa_threaded_mainloop_start(loop.mainloop) < 0) {
        return nullptr;
    }
    std::unique_lock lock(loop.openMutex);
    loop.openChanged.wait_for(lock, std::chrono::milliseconds(kConnectLimitMs),
                              [&] { return loop.openState != 0; });
    if (loop.openState != 1) {
        lock.unlock();
        return nullptr;
    }
    core.setWaker([&loop] { eventfd_write(loop.wakeFd, 1); });
    return output;
}

PulseOutput::~PulseOutput() {
    if (!loop_) {
        return;
    }
    Loop& loop = *loop_;
    loop.core.setWaker({});
    if (loop.mainloop) {
        pa_threaded_mainloop_lock(loop.mainloop);
        loop.dropContext();
        if (loop.retryEvent) {
            loop.api()->time_free(loop.retryEvent);
        }
        if (loop.wakeEvent) {
            loop.api()->io_free(loop.wakeEvent);
        }
        pa_threaded_mainloop_unlock(loop.mainloop);
        pa_threaded_mainloop_stop(loop.mainloop);
        pa_threaded_mainloop_free(loop.mainloop);
    }
    if (loop.wakeFd >= 0) {
        ::close(loop.wakeFd);
    }
}

} // namespace ravolin::sound
