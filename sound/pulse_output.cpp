#include "sound/pulse_output.h"

#include "sound/process_setup.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ravolin::sound {
namespace {

constexpr int kChannels = 2;
constexpr std::size_t kBytesPerFrame = kChannels * sizeof(float);
constexpr auto kConnectLimit = std::chrono::milliseconds(1000);
constexpr pa_usec_t kReconnectUs = 250'000;
// How often the stream's position is asked for: often while a new stream's clock is being
// acquired, then a few times a second, which is plenty for a loop of several seconds.
constexpr double kAcquireReportMs = 10;
constexpr double kAcquiringForMs = 500;
constexpr double kTrackReportMs = 100;
// How long past its buffer a draining stream may take to be reported dry.
constexpr double kDrainLimitMs = 1000;
// A reply older than this says nothing reliable about now.
constexpr double kStaleReportMs = 20;
// A metronome plays along with music being practised: the desktop treats it like a music
// player (its volume group, ducked by a phone call), not like a notification sound.
const char* const kMediaRole = "music";

uint32_t bytesFor(double ms, double rateHz) {
    return static_cast<uint32_t>(ms * rateHz / 1000.0) * static_cast<uint32_t>(kBytesPerFrame);
}

} // namespace

struct PulseOutput::Loop {
    PulseOutput& owner;
    StreamSource& source;
    Settings settings;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_io_event* wakeEvent = nullptr;
    pa_time_event* retryEvent = nullptr;
    pa_time_event* idleEvent = nullptr;
    int wakeFd = -1;
    std::atomic<bool> streaming{false}; // a stream is being made or fills as it is asked
    // Silent for a while, the stream is let run dry and then corked: a corked stream wakes
    // nothing, and uncorked it plays sooner than a new one would start (a new stream played a
    // run's first beat 38 ms late on PipeWire, 8 ms on PulseAudio).
    enum class Idle { Playing, Draining, Corked };
    Idle idle = Idle::Playing;
    bool resuming = false; // uncorked: the next fill is the first since the stream stood still
    // Played on after the cork, a PipeWire stream is filled no further than the service needs
    // to play it until its first report says when it does: a click sent for now then lands by
    // that report, not behind 40 ms of silence written blind (a run started from a key came
    // 12 to 17 ms late). PulseAudio answers before its next request; held there, the first
    // beat came 4 ms late.
    bool awaitingReport = false;
    size_t writtenBlind = 0;
    pa_time_event* drainLimit = nullptr;
    bool streamStarted = false;
    bool priorityRaised = false; // once for the loop's thread
    bool onPipeWire = false;
    double bufferMs = 0; // the open stream's whole latency, as asked for
    bool serverKnown = false;
    double silentMs = 0;
    double playedMs = 0;       // sound handed to the stream since it began
    double lastAskedMs = -1e9; // on the playedMs scale
    double acquireFromMs = 0;  // when the stream's clock was last lost, on that scale
    timeval lastReport{};

    // Until open() has its answer.
    std::mutex openMutex;
    std::condition_variable openChanged;
    int openState = 0; // 0 waiting, 1 ready, -1 failed

    Loop(PulseOutput& o, StreamSource& s, const Settings& st) : owner(o), source(s), settings(st) {}

    pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(mainloop); }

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
        if (retryEvent) {
            return;
        }
        retryEvent = timerIn(kReconnectUs, &Loop::onRetry);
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
            // Which server answers decides the request size; its name comes first.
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
            self->streaming = false;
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
        setOpenState(1);
        if (streaming.load() || !source.silent()) {
            openStream();
        }
    }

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
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        bufferMs =
            onPipeWire ? std::max(settings.bufferMs, settings.pipeWireBufferMs) : settings.bufferMs;
        attr.tlength = bytesFor(bufferMs, settings.rateHz);
        // PipeWire's service would wait for 42 ms before it plays the stream on, more than the
        // quiet queue holds.
        attr.prebuf = onPipeWire ? bytesFor(settings.quietQueueMs, settings.rateHz)
                                 : static_cast<uint32_t>(-1);
        attr.minreq =
            bytesFor(onPipeWire ? settings.pipeWireRequestMs : settings.requestMs, settings.rateHz);
        attr.fragsize = static_cast<uint32_t>(-1);
        pa_stream_set_write_callback(stream, &Loop::onWrite, this);
        pa_stream_set_state_callback(stream, &Loop::onStreamState, this);
        pa_stream_set_underflow_callback(stream, &Loop::onUnderflow, this);
        pa_stream_set_latency_update_callback(stream, &Loop::onTiming, this);
        // ADJUST_LATENCY: tlength is the whole latency, the sink's included, so the buffer
        // asked for is the one that plays. No interpolation: libpulse's interpolated
        // pa_stream_get_time ran about 1000 ppm fast with errors of +-25 ms on PipeWire's
        // PulseAudio service, whose read index moves a whole quantum at a time; each reply
        // taken as it is was within one quantum and at the right rate on both servers.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        streamStarted = false;
        silentMs = 0;
        playedMs = 0;
        lastAskedMs = -1e9;
        acquireFromMs = 0;
        lastReport = {};
        streaming = true;
        ++owner.streamsOpened_;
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
        streaming = false;
    }

    static void onStreamState(pa_stream* s, void* data) {
        auto* self = static_cast<Loop*>(data);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            self->scheduleIdleClose(); // the next wake opens a new one
        }
    }

    void scheduleIdleClose() {
        if (idleEvent) {
            return;
        }
        idleEvent = timerIn(0, &Loop::onIdleClose);
    }

    static void onIdleClose(pa_mainloop_api* a, pa_time_event* e, const timeval*, void* data) {
        auto* self = static_cast<Loop*>(data);
        a->time_free(e);
        self->idleEvent = nullptr;
        self->dropStream();
        // A message may have come while the stream was closing.
        if (!self->source.silent()) {
            self->openStream();
        }
    }

    static void onWrite(pa_stream* s, size_t requested, void* data) {
        auto* self = static_cast<Loop*>(data);
        if (!self->priorityRaised) {
            self->priorityRaised = true;
            raiseAudioThreadPriority();
        }
        if (!self->streamStarted) {
            self->streamStarted = true;
            self->source.streamStarted(self->bufferMs);
        }
        if (self->idle != Idle::Playing) {
            return; // let it run dry
        }
        if (self->resuming) {
            self->resuming = false;
            self->awaitingReport = self->onPipeWire;
            self->writtenBlind = 0;
            self->source.streamInterrupted(self->bufferMs);
            self->acquireFromMs = self->playedMs;
            self->lastAskedMs = -1e9;
        }
        requested = self->toWrite(s, requested);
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
            self->source.fill(std::span(static_cast<float*>(buffer), bytes / sizeof(float)));
            pa_stream_write(s, buffer, bytes, nullptr, 0, PA_SEEK_RELATIVE);
            requested -= bytes;
            if (self->awaitingReport) {
                self->writtenBlind += bytes;
            }
            self->countSilence(bytes);
            self->playedMs +=
                static_cast<double>(bytes / kBytesPerFrame) * 1000.0 / self->settings.rateHz;
        }
        self->askTiming(s);
    }

    // While the source wants it short (nothing sounds, or no run goes and nothing is held), the
    // queue is kept to quietQueueMs (or the fill the server needs to play on, if more: all of
    // PulseAudio's buffer), so that a click sent for now still finds its frame unwritten: a
    // run's first beat is due as START is pressed. PipeWire's service queues 62 ms of the 84
    // asked for, past what the delay allows: every run's first beat sounded 12 to 25 ms late
    // there, and 28 to 44 ms late while the last run's triangle still rang.
    // And until a stream played on after the cork has reported (awaitingReport), no more than
    // its start threshold in all.
    size_t toWrite(pa_stream* s, size_t requested) const {
        const pa_buffer_attr* granted = pa_stream_get_buffer_attr(s);
        if (!granted) {
            return requested;
        }
        const size_t target = granted->tlength;
        const size_t startsAt = granted->prebuf;
        if (source.wantsShortQueue()) {
            const size_t quiet =
                std::max(startsAt, size_t{bytesFor(settings.quietQueueMs, settings.rateHz)});
            requested -= std::min(requested, target - std::min(target, quiet));
        }
        if (awaitingReport) {
            requested = std::min(requested, startsAt - std::min(startsAt, writtenBlind));
        }
        return requested;
    }

    // What the server asked for and was not given yet (while the stream stood still, or
    // waited for a report), written now rather than at its next request.
    void writeWhatIsAsked() {
        const size_t writable = pa_stream_writable_size(stream);
        if (writable != static_cast<size_t>(-1) && writable > 0) {
            onWrite(stream, writable, this);
        }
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
        ++self->owner.underruns_;
        self->awaitingReport = false; // a server that never reports gets the stream filled
        if (!self->streamStarted) {
            return;
        }
        self->source.streamInterrupted(self->bufferMs);
        self->acquireFromMs = self->playedMs;
        self->lastAskedMs = -1e9;
    }

    // Paced by the sound written, which the server asks for every requestMs while it plays.
    void askTiming(pa_stream* s) {
        const double everyMs =
            playedMs - acquireFromMs < kAcquiringForMs ? kAcquireReportMs : kTrackReportMs;
        if (!awaitingReport && playedMs - lastAskedMs < everyMs) {
            return;
        }
        lastAskedMs = playedMs;
        if (pa_operation* op = pa_stream_update_timing_info(s, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
    }

    // A reply from the server: the frame it had taken from the stream when it answered, less
    // what its sink still holds, moved on by the reply's age.
    static void onTiming(pa_stream* s, void* data) {
        auto* self = static_cast<Loop*>(data);
        const pa_timing_info* info = pa_stream_get_timing_info(s);
        // Before playback has begun the stream's position stands still: no report then.
        if (!info || !info->playing || info->read_index_corrupt || info->read_index < 0 ||
            !self->streamStarted) {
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
            return;
        }
        const double rate = self->settings.rateHz;
        const double usec = static_cast<double>(info->transport_usec) -
                            static_cast<double>(info->sink_usec) + ageMs * 1000.0;
        const double frame =
            static_cast<double>(info->read_index / static_cast<int64_t>(kBytesPerFrame)) +
            usec * rate / 1e6;
        self->source.streamPlaying(frame);
        if (self->awaitingReport) {
            self->awaitingReport = false;
            self->writeWhatIsAsked();
        }
    }

    void countSilence(size_t bytes) {

        if (!source.silent()) {
            silentMs = 0;
            return;
        }
        silentMs += static_cast<double>(bytes / kBytesPerFrame) * 1000.0 / settings.rateHz;
        if (silentMs >= settings.idleMs && idle == Idle::Playing) {
            startDraining();
        }
    }

    // What is queued plays out first; the server then reports the stream dry. A server that
    // never does gets its stream closed instead, as a stream that failed.
    void startDraining() {
        idle = Idle::Draining;
        streaming = false; // the next wake() comes here
        cancelDrainLimit();
        drainLimit =
            timerIn(static_cast<pa_usec_t>((bufferMs + kDrainLimitMs) * 1000), &Loop::onDrainLimit);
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
        streaming = true;
        silentMs = 0;
        // The server asked for this while the stream was let run dry, and asks no more.
        writeWhatIsAsked();
    }

    static void onWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* data) {
        auto* self = static_cast<Loop*>(data);
        eventfd_t value = 0;
        eventfd_read(fd, &value);
        if (!self->stream) {
            self->openStream();
        } else if (self->idle != Idle::Playing) {
            self->resume();
        }
    }
};

std::unique_ptr<PulseOutput> PulseOutput::open(StreamSource& source, const Settings& settings) {
    std::unique_ptr<PulseOutput> output(new PulseOutput);
    output->loop_ = std::make_unique<Loop>(*output, source, settings);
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
    loop.openChanged.wait_for(lock, kConnectLimit, [&] { return loop.openState != 0; });
    if (loop.openState != 1) {
        lock.unlock();
        return nullptr;
    }
    return output;
}

PulseOutput::~PulseOutput() {
    if (!loop_) {
        return;
    }
    Loop& loop = *loop_;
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

void PulseOutput::wake() {
    if (loop_ && !loop_->streaming.load()) {
        eventfd_write(loop_->wakeFd, 1);
    }
}

} // namespace ravolin::sound
