#include "sound/jack_midi_port.h"

#include "sound/audio_clock_follower.h"
#include "sound/release_within.h"
#include "sound/spsc_queue.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ravolin::sound {

namespace {

enum class CommandKind : std::uint8_t { Send, Schedule, Cancel, Release };

struct Command {
    CommandKind kind = CommandKind::Send;
    engine::ShortMessage message;
    engine::TickTime due;
};

// Far more than a run and the tuning dialog ever have on their way at once.
constexpr std::size_t kQueueSize = 1024;
constexpr std::size_t kPendingSize = 256;
// More than a late tick of the 20 ms beat timer on a busy machine, less than the shortest
// beat, so that only the next beat's click waits in the port.
constexpr double kLookAheadMs = 100;
// The clock follower wants reports some ms apart, not one per short cycle.
constexpr double kReportEveryMs = 10;
constexpr const char* kPortShortName = "midi_out";
constexpr std::int64_t kSettleCycles = 4;
constexpr double kAcquireMs = 50;
constexpr std::chrono::milliseconds kSettleLimit{300};

int byteCount(engine::ShortMessage message) {
    const int kind = message.kind();
    return kind == engine::message_kind::kProgramChange || kind == 0xD0 ? 2 : 3;
}

bool startsNote(engine::ShortMessage message) {
    return message.kind() == engine::message_kind::kNoteOn && message.data2() > 0;
}

bool endsNote(engine::ShortMessage message) {
    return message.kind() == engine::message_kind::kNoteOff ||
           (message.kind() == engine::message_kind::kNoteOn && message.data2() == 0);
}

void quiet(const char*) {}

} // namespace

// The client and what its process callback owns, shared with the threads that bring it back
// and end it, so that a stuck server never holds up close().
struct JackMidiPort::Link {
    Link(const engine::TickClock& c, JackMidiSettings s) : clock(c), settings(std::move(s)) {}
    ~Link() { stop(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // From the UI thread: what does not fit in the queue is counted, never waited for.
    void hand(const Command& command) {
        if (!queue.push(command)) {
            dropped.fetch_add(1, std::memory_order_relaxed);
        }
    }

    struct Pending {
        engine::ShortMessage message;
        bool timed = false;
        engine::TickTime due;
        std::uint64_t order = 0;
    };
    struct Out {
        std::uint32_t offset = 0;
        std::uint64_t order = 0;
        engine::ShortMessage message;
    };

    // running: the client runs; error: what stopped it, or, while it runs, that the destination
    // was not reached.
    struct Outcome {
        std::string error;
        bool running = false;
    };
    Outcome connect(bool first);
    bool connectDestination();
    void closeClient();
    void retryLoop();
    void stop();
    void say(const std::string& line) const {
        if (settings.say) {
            settings.say(line);
        }
    }

    // The consumer's side: the process callback, or the retry thread while no client runs.
    void apply(const Command& command, bool live);
    void track(engine::ShortMessage message);
    void releaseHeld();
    int process(jack_nframes_t frames);
    void updateLatency();
    static int onProcess(jack_nframes_t frames, void* arg) {
        return static_cast<Link*>(arg)->process(frames);
    }
    static void onShutdown(void* arg) {
        auto& link = *static_cast<Link*>(arg);
        link.serverGone = true;
        link.wake.notify_all();
    }
    static void onLatency(jack_latency_callback_mode_t mode, void* arg) {
        if (mode == JackPlaybackLatency) {
            static_cast<Link*>(arg)->updateLatency();
        }
    }

    const engine::TickClock& clock;
    const JackMidiSettings settings;
    SpscQueue<Command, kQueueSize> queue;

    // Written before the client is activated, read by its callbacks.
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    double rateHz = 48000;
    double delayMs = 0;

    // Owned by the consumer.
    std::array<Pending, kPendingSize> pending{};
    std::size_t pendingCount = 0;
    std::uint64_t nextOrder = 0;
    std::array<std::bitset<128>, 16> held{};
    bool released = false; // a Release was carried out in this cycle
    AudioClockFollower follower;
    bool framesKnown = false;
    std::uint32_t lastFrames = 0;
    std::uint64_t frames = 0; // JACK's 32-bit frame counter, unwrapped
    engine::TickTime lastReport{};
    std::array<Out, kPendingSize> outs{};

    std::atomic<double> heardDelayMs{0};
    std::atomic<std::int64_t> cycles{0};
    std::atomic<std::int64_t> lateClicks{0};
    std::atomic<std::int64_t> dropped{0};
    std::atomic<std::int64_t> reconnects{0};
    std::atomic<std::size_t> releases{0};
    std::atomic<bool> releaseOnReturn{false};
    std::atomic<bool> serverGone{false};
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex; // portName, and the retry thread's sleep
    std::condition_variable wake;
    std::string portName;
    std::thread retry;
    bool connected = false; // to the destination; the retry thread's
    bool returning = false; // a client after the server went away
};

void JackMidiPort::Link::track(engine::ShortMessage message) {
    auto& notes = held[static_cast<std::size_t>(message.channel() - 1)];
    if (startsNote(message)) {
        notes.set(static_cast<std::size_t>(message.data1()));
    } else if (endsNote(message)) {
        notes.reset(static_cast<std::size_t>(message.data1()));
    }
}

void JackMidiPort::Link::apply(const Command& command, bool live) {
    switch (command.kind) {
    case CommandKind::Send:
        track(command.message);
        [[fallthrough]];
    case CommandKind::Schedule:
        // With no client, a message is lost with the silence it falls in; the notes it
        // started are ended when the server is back.
        if (!live) {
            return;
        }
        if (pendingCount == pending.size()) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        pending[pendingCount++] = {command.message, command.kind == CommandKind::Schedule,
                                   command.due, nextOrder++};
        return;
    case CommandKind::Cancel: {
        const auto kept = std::remove_if(
            pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pendingCount),
            [&](const Pending& p) {
                return p.timed && engine::msBetween(p.due, command.due) >= 0;
            });
        pendingCount = static_cast<std::size_t>(kept - pending.begin());
        return;
    }
    case CommandKind::Release:
        if (live) {
            releaseHeld();
            released = true;
        } else {
            releases.fetch_add(1, std::memory_order_release);
        }
        return;
    }
}

void JackMidiPort::Link::releaseHeld() {
    for (std::size_t channel = 0; channel < held.size(); ++channel) {
        for (std::size_t key = 0; key < held[channel].size(); ++key) {
            if (held[channel].test(key) && pendingCount < pending.size()) {
                const auto off = engine::ShortMessage::noteOff(static_cast<int>(channel) + 1,
                                                               static_cast<int>(key));
                pending[pendingCount++] = {off, false, {}, nextOrder++};
            }
        }
        held[channel].reset();
    }
}

int JackMidiPort::Link::process(jack_nframes_t frameCount) {
    void* buffer = jack_port_get_buffer(port, frameCount);
    jack_midi_clear_buffer(buffer);
    cycles.fetch_add(1, std::memory_order_relaxed);

    jack_nframes_t cycleFrame = 0;
    jack_time_t cycleUs = 0;
    jack_time_t nextUs = 0;
    float periodUs = 0;
    if (jack_get_cycle_times(client, &cycleFrame, &cycleUs, &nextUs, &periodUs) != 0) {
        cycleFrame = jack_last_frame_time(client);
        cycleUs = jack_get_time();
    }
    // JACK's clock (jackd's is the raw monotonic clock) and the tick clock run at one rate but
    // not from one origin: the cycle's start on the tick clock is now less how long ago JACK
    // says it began.
    const engine::TickTime now = clock.now();
    const auto sinceStartUs =
        static_cast<double>(static_cast<std::int64_t>(jack_get_time() - cycleUs));
    const engine::TickTime cycleStart{now.tick, now.offsetMs - sinceStartUs / 1000.0};
    if (!framesKnown) {
        framesKnown = true;
        frames = cycleFrame;
        follower.observe(cycleStart, static_cast<double>(frames));
        lastReport = cycleStart;
    } else {
        frames += static_cast<std::uint32_t>(cycleFrame - lastFrames);
        if (engine::msBetween(cycleStart, lastReport) >= kReportEveryMs) {
            follower.observe(cycleStart, static_cast<double>(frames));
            lastReport = cycleStart;
        }
    }
    lastFrames = cycleFrame;

    // The destination is reached again after the server went: what sounded then may still
    // sound on the device.
    if (releaseOnReturn.exchange(false, std::memory_order_acquire)) {
        releaseHeld();
    }
    released = false;
    while (const auto command = queue.pop()) {
        apply(*command, true);
    }

    std::size_t outCount = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pendingCount; ++i) {
        const Pending& p = pending[i];
        std::int64_t offset = 0;
        if (p.timed) {
            const engine::TickTime heard{p.due.tick, p.due.offsetMs + delayMs};
            const auto target = std::llround(follower.frameAt(heard));
            offset = target - static_cast<std::int64_t>(frames);
            if (offset >= static_cast<std::int64_t>(frameCount)) {
                pending[kept++] = p;
                continue;
            }
            if (offset < 0) {
                lateClicks.fetch_add(1, std::memory_order_relaxed);
                offset = 0;
            }
        }
        outs[outCount++] = {static_cast<std::uint32_t>(offset), p.order, p.message};
    }
    pendingCount = kept;
    // JACK wants a cycle's events in time order; one frame keeps the order they came in.
    std::sort(outs.begin(), outs.begin() + static_cast<std::ptrdiff_t>(outCount),
              [](const Out& a, const Out& b) {
                  return a.offset != b.offset ? a.offset < b.offset : a.order < b.order;
              });

    const auto write = [&](std::uint32_t offset, engine::ShortMessage message) {
        const std::array<jack_midi_data_t, 3> bytes{static_cast<jack_midi_data_t>(message.status()),
                                                    static_cast<jack_midi_data_t>(message.data1()),
                                                    static_cast<jack_midi_data_t>(message.data2())};
        if (jack_midi_event_write(buffer, offset, bytes.data(),
                                  static_cast<std::size_t>(byteCount(message))) != 0) {
            dropped.fetch_add(1, std::memory_order_relaxed);
        }
    };
    for (std::size_t i = 0; i < outCount; ++i) {
        write(outs[i].offset, outs[i].message);
    }
    if (released) {
        releases.fetch_add(1, std::memory_order_release);
    }
    return 0;
}

void JackMidiPort::Link::updateLatency() {
    jack_latency_range_t range{};
    jack_port_get_latency_range(port, JackPlaybackLatency, &range);
    heardDelayMs = delayMs + 1000.0 * range.max / rateHz;
}

JackMidiPort::Link::Outcome JackMidiPort::Link::connect(bool first) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    client = jack_client_open(settings.clientName.c_str(), JackNoStartServer, &status);
    if (!client) {
        return {"no JACK server answered", false};
    }
    port = jack_port_register(client, kPortShortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!port) {
        closeClient();
        return {"the JACK server gave no MIDI port", false};
    }
    rateHz = jack_get_sample_rate(client);
    if (first) {
        delayMs = 1000.0 * settings.delayPeriods * jack_get_buffer_size(client) / rateHz;
    }
    AudioClockFollower::Settings followerSettings;
    followerSettings.nominalRateHz = rateHz;
    // JACK's cycle times are filtered already, and exact to a few µs: a phase found over a
    // few cycles holds, where one found over a longer median would move the first beats.
    followerSettings.acquireMs = kAcquireMs;
    follower = AudioClockFollower(followerSettings);
    framesKnown = false;
    pendingCount = 0;
    heardDelayMs = delayMs;
    jack_set_process_callback(client, onProcess, this);
    jack_on_shutdown(client, onShutdown, this);
    jack_set_latency_callback(client, onLatency, this);
    if (jack_activate(client) != 0) {
        closeClient();
        return {"the JACK server did not run the client", false};
    }
    const std::string ownName = jack_port_name(port);
    {
        const std::lock_guard lock(mutex);
        portName = ownName;
    }
    Outcome outcome{"", true};
    if (!connectDestination()) {
        outcome.error = "no JACK MIDI input named '" + settings.destination + "' to connect to";
    }
    updateLatency();
    // PipeWire's graph stops a moment to take in a new link: a click for now, handed over
    // before the cycles run again, would be late.
    const std::int64_t cyclesBefore = cycles.load();
    const auto until = std::chrono::steady_clock::now() + kSettleLimit;
    while (cycles.load() < cyclesBefore + kSettleCycles &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return outcome;
}

bool JackMidiPort::Link::connectDestination() {
    connected = settings.destination.empty();
    if (!connected) {
        const int result = jack_connect(client, jack_port_name(port), settings.destination.c_str());
        connected = result == 0 || result == EEXIST;
    }
    if (connected && returning) {
        releaseOnReturn.store(true, std::memory_order_release);
    }
    return connected;
}

void JackMidiPort::Link::closeClient() {
    if (client) {
        jack_client_close(client);
        client = nullptr;
        port = nullptr;
    }
}

void JackMidiPort::Link::retryLoop() {
    bool told = false;
    while (!stopping) {
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, settings.retryInterval,
                          [this] { return stopping.load() || serverGone.load(); });
        }
        if (stopping) {
            continue;
        }
        // A server that came back may bring the destination some time after the client.
        if (!serverGone) {
            if (client && !connected && connectDestination()) {
                say("connected to " + settings.destination);
            }
            continue;
        }
        if (client) {
            closeClient();
        }
        if (!told) {
            say("the JACK server went away; the clicks come back when it does");
            told = true;
        }
        // This thread is the consumer while no client runs: the queue does not fill up.
        while (const auto command = queue.pop()) {
            apply(*command, false);
        }
        serverGone = false; // before the client runs: its own shutdown may follow at once
        returning = true;
        const Outcome outcome = connect(false);
        if (!outcome.running) {
            serverGone = true;
            continue;
        }
        told = false;
        reconnects.fetch_add(1, std::memory_order_relaxed);
        say(outcome.error.empty() ? "the JACK server is back" : outcome.error);
    }
}

void JackMidiPort::Link::stop() {
    stopping = true;
    wake.notify_all();
    if (retry.joinable()) {
        retry.join();
    }
    closeClient();
}

JackMidiPort::JackMidiPort(const engine::TickClock& clock, JackMidiSettings settings)
    : clock_(clock), settings_(std::move(settings)) {}

JackMidiPort::~JackMidiPort() {
    close();
}

bool JackMidiPort::open() {
    close();
    auto link = std::make_shared<Link>(clock_, settings_);
    const Link::Outcome outcome = link->connect(true);
    if (!outcome.running || !outcome.error.empty()) {
        link->say(outcome.error);
        link->closeClient();
        return false;
    }
    link->retry = std::thread([&link = *link] { link.retryLoop(); });
    link_ = std::move(link);
    return true;
}

void JackMidiPort::send(engine::ShortMessage message) {
    if (link_) {
        link_->hand({CommandKind::Send, message, {}});
    }
}

void JackMidiPort::schedule(engine::ShortMessage message, engine::TickTime due) {
    if (link_) {
        link_->hand({CommandKind::Schedule, message, due});
    }
}

void JackMidiPort::cancelFrom(engine::TickTime from) {
    if (link_) {
        link_->hand({CommandKind::Cancel, {}, from});
    }
}

double JackMidiPort::lookAheadMs() const {
    return link_ ? kLookAheadMs : 0;
}

double JackMidiPort::heardDelayMs() const {
    return link_ ? link_->heardDelayMs.load() : 0;
}

double JackMidiPort::delayMs() const {
    return link_ ? link_->delayMs : 0;
}

std::string JackMidiPort::portName() const {
    if (!link_) {
        return {};
    }
    const std::lock_guard lock(link_->mutex);
    return link_->portName;
}

JackMidiPort::Stats JackMidiPort::stats() const {
    Stats stats;
    if (link_) {
        stats.cycles = link_->cycles;
        stats.lateClicks = link_->lateClicks;
        stats.dropped = link_->dropped;
        stats.reconnects = link_->reconnects;
    }
    return stats;
}

void JackMidiPort::close() {
    if (!link_) {
        return;
    }
    std::shared_ptr<Link> link = std::move(link_);
    // The note-offs of what still sounds go out in a last cycle, if one comes soon.
    const std::size_t releasesBefore = link->releases.load(std::memory_order_acquire);
    if (link->queue.push({CommandKind::Release, {}, {}})) {
        const auto until = std::chrono::steady_clock::now() + settings_.flushLimit;
        while (link->releases.load(std::memory_order_acquire) == releasesBefore &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    releaseWithin(std::move(link), settings_.closeLimit);
}

} // namespace ravolin::sound
