#pragma once

#include "engine/short_message.h"
#include "engine/tick_clock.h"
#include "sound/audio_clock_follower.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace ravolin::sound {

// Where the sound comes from: the synthesizer, or a fake that records what it was told.
class RenderTarget {
public:
    virtual ~RenderTarget() = default;
    virtual void apply(engine::ShortMessage message) = 0;
    // The next frames, interleaved stereo.
    virtual void render(std::span<float> stereo) = 0;
};

// The messages on their way to the sound, and the frame each one lands on. Any thread queues;
// the audio thread renders, splitting its block at every message's frame: a click due at
// tick time t lands on the frame that plays at t + delayMs by the followed audio clock, or on
// the block's first frame when that one has been rendered already. Messages sent without a due
// time go on the next block's first frame, in the order they came.
class ClickTimeline {
public:
    ClickTimeline(double delayMs, const AudioClockFollower::Settings& clock = {});

    // Before any render: timed notes of this key on this channel start earlier by their
    // sample's attack, so that what is heard of every click, not its silent lead-in, sounds
    // at its due time plus the delay.
    void setAttack(int channel, int key, double attackMs);

    // Any thread.
    void send(engine::ShortMessage message);
    void sendAt(engine::ShortMessage message, engine::TickTime due);
    void cancelQueued();
    bool hasQueued() const;
    // Timed messages that could no longer sound near their time (queued while no stream
    // played, due before `now`) are dropped instead of all sounding at once later.
    void dropStale(engine::TickTime now);

    // The audio thread's side. A new stream numbers its frames from 0; its first frame plays
    // about `bufferMs` from now. Clicks wait for the stream's first report of the frame playing
    // (for at most 40 ms of rendered sound), which then sets the clock's phase; later reports
    // correct it slowly.
    void startStream(engine::TickTime now, double bufferMs);
    // The stream ran dry (the program stood still, or the machine starved it) and the server
    // paused it: the frame written next plays about `bufferMs` from now, and clicks wait for the
    // stream's next report as they do at a start, since the old timeline may be seconds off.
    void streamInterrupted(engine::TickTime now, double bufferMs);
    void observe(engine::TickTime now, double playingFrame);
    void render(RenderTarget& target, std::span<float> stereo);
    std::int64_t renderedFrames() const { return position_; }
    const AudioClockFollower& clock() const { return follower_; }
    double delayMs() const { return delayMs_; }

private:
    struct Entry {
        engine::ShortMessage message;
        std::optional<engine::TickTime> due;
    };
    static constexpr std::size_t kMaxQueued = 4096; // bounded while no stream plays
    static constexpr double kHoldForReportMs = 40;

    void push(Entry entry);
    double attackFrames(engine::ShortMessage message) const;

    struct Attack {
        int channel;
        int key;
        double frames;
    };

    const double delayMs_;
    double rateHz_;
    std::vector<Attack> attacks_; // set before rendering starts, read only after
    mutable std::mutex mutex_;
    std::vector<Entry> queue_; // in the order sent
    // Audio thread only.
    AudioClockFollower follower_;
    std::int64_t position_ = 0;
    bool reported_ = false;
    double holdFrames_;
    std::int64_t holdUntil_ = 0; // clicks wait until this frame for a report at most
    std::vector<std::pair<double, Entry>> block_;
};

} // namespace ravolin::sound
