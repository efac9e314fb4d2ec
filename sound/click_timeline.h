#pragma once

#include "engine/short_message.h"
#include "engine/tick_clock.h"
#include "sound/audio_clock_follower.h"
#include "sound/click_mixer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace ravolin::sound {

class ClickSounds;

// Where the sound comes from: the synthesizer, or a fake that records what it was told.
class RenderTarget {
public:
    virtual ~RenderTarget() = default;
    virtual void apply(engine::ShortMessage message) = 0;
    // The next frames, interleaved stereo.
    virtual void render(std::span<float> stereo) = 0;
    // Nothing sounds: rendering would give silence, and may be left out.
    virtual bool silent() const = 0;
    // A note is held (a sustained tone), not only released ones ringing out.
    virtual bool holding() const { return false; }
};

// The messages on their way to the sound, the frame each one lands on, and the sound of the
// frames rendered and not yet played. Any thread queues; the thread that fills the stream
// renders. A click due at tick time t lands on the frame that plays at t + delayMs by the
// followed audio clock, or on the first frame not rendered yet when that one has passed. The
// clicks whose sounds it has are mixed in at their exact frames; every other message goes to
// the synthesizer, whose block is split at its frame. Messages sent without a due time go on
// the next frame rendered, in the order they came.
//
// An output whose server keeps a buffer may rewrite frames it has filled and the server has
// not played: changesFrom works out what is to change from a frame on (a click handed over
// late, or taken back, or a first sound of a silent synthesizer), remix gives those frames.
class ClickTimeline {
public:
    ClickTimeline(double delayMs, const AudioClockFollower::Settings& clock = {});

    // Before any render: the notes mixed in from these sounds (none: the synthesizer plays
    // every message). Each is placed earlier by its sample's attack, so that what is heard of
    // it, not its silent lead-in, sounds at its due time plus the delay.
    void setClickSounds(const ClickSounds* sounds) { sounds_ = sounds; }

    // Any thread.
    void send(engine::ShortMessage message);
    void schedule(engine::ShortMessage message, engine::TickTime due);
    // Drops the timed messages due at `from` or later, queued or mixed in but not played.
    void cancelFrom(engine::TickTime from);
    bool hasQueued() const;
    // A click mixed in still rings where the rendering stands.
    bool clicksRinging() const { return clicksRinging_.load(); }
    // Timed messages that could no longer sound near their time (queued while no stream
    // played, due before `now`) are dropped instead of all sounding at once later.
    void dropStale(engine::TickTime now);

    // The thread that fills the stream. A new stream numbers its frames from 0; its first
    // frame plays about `bufferMs` from now. Clicks wait for the stream's first report of the
    // frame playing (for at most 40 ms of rendered sound), which then sets the clock's phase;
    // later reports correct it slowly.
    void startStream(engine::TickTime now, double bufferMs);
    // The stream ran dry (the program stood still, or the machine starved it) and the server
    // paused it: the frame written next plays about `bufferMs` from now, and clicks wait for the
    // stream's next report as they do at a start, since the old timeline may be seconds off.
    void streamInterrupted(engine::TickTime now, double bufferMs);
    void observe(engine::TickTime now, double playingFrame);
    // The next frames.
    void render(RenderTarget& target, std::span<float> stereo);
    // The next frames, silent, taking nothing queued: the sound is not ready yet.
    void renderSilence(std::span<float> stereo);
    // What is to change in the frames rendered from `earliest` on; none if nothing.
    std::optional<std::int64_t> changesFrom(RenderTarget& target, std::int64_t earliest);
    // The frames from `fromFrame` on, rendered already, as they now sound.
    void remix(std::int64_t fromFrame, std::span<float> stereo) const;
    // How far back remix reaches.
    std::int64_t oldestKeptFrame() const;

    std::int64_t renderedFrames() const { return position_; }
    const AudioClockFollower& clock() const { return follower_; }
    double delayMs() const { return delayMs_; }

private:
    struct Entry {
        engine::ShortMessage message;
        std::optional<engine::TickTime> due;
    };
    struct Landing {
        double frame;
        Entry entry;
    };
    static constexpr std::size_t kMaxQueued = 4096; // bounded while no stream plays
    static constexpr double kHoldForReportMs = 40;
    static constexpr double kKeptMs = 1000; // more than any buffer the outputs keep

    void push(Entry entry);
    // Takes the entries that land before `end`, in due order, none before `notBefore`.
    void collect(std::int64_t notBefore, std::int64_t end, bool timedToo);
    double landingFrame(const Entry& entry, std::int64_t notBefore) const;
    // The synthesizer's sound of frames [from, from + n), into the kept sound and `stereo`,
    // the collected messages applied at their frames.
    void renderSynth(RenderTarget& target, std::int64_t from, std::span<float> stereo);
    void takeCancels(std::int64_t notBefore);

    const double delayMs_;
    double rateHz_;
    const ClickSounds* sounds_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Entry> queue_;              // in the order sent
    std::vector<engine::TickTime> cancels_; // for what is mixed in already
    std::atomic<bool> clicksRinging_{false};
    // The thread that fills the stream.
    AudioClockFollower follower_;
    std::int64_t position_ = 0;
    bool reported_ = false;
    double holdFrames_;
    std::int64_t holdUntil_ = 0; // clicks wait until this frame for a report at most
    std::vector<Landing> landings_;
    ClickMixer mixer_;
    std::vector<float> synthSound_; // the synthesizer's last kKeptMs, by frame modulo its size
    std::vector<float> synthScratch_;
    std::int64_t synthQuietFrom_ = 0; // the synthesizer has given silence from here on
};

} // namespace ravolin::sound
