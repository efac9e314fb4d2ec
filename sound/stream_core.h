#pragma once

#include "engine/tick_clock.h"
#include "sound/click_timeline.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace ravolin::sound {

// How a stream names itself in the desktop's sound settings.
inline constexpr const char* kApplicationName = "Ravolin";
inline constexpr const char* kApplicationId = "io.github.ravolin.Ravolin"; // also its icon
inline constexpr const char* kStreamName = "Metronome";

// Opening an output waits no longer for its server to answer; a server that went away is
// looked for again this often.
inline constexpr int kConnectLimitMs = 1000;
inline constexpr int kReconnectEveryMs = 250;

// What every audio output of the program does, free of any device API: it fills the stream's
// frames from the mix and tells the mix where the stream plays, rewrites frames filled and not
// played where the server keeps them, lets the stream stop asking after a silence and play on
// for the next sound, and raises the priority of the thread that fills it. An output keeps only
// its API's calls and calls this core from its threads, one call at a time; wake() and
// silent() may come from any thread.
class StreamCore {
public:
    struct Settings {
        double rateHz = 48000;
        // Silence this long lets the stream stop asking, so that a stopped metronome wakes
        // nothing.
        double idleMs = 3000;
    };

    StreamCore(const engine::TickClock& clock, ClickTimeline& timeline, RenderTarget& synth,
               const Settings& settings);

    // Any thread: something was queued or taken back. Wakes the output if it must act on it:
    // its stream stopped asking, or it rewrites what it keeps.
    void wake();
    // Nothing sounds and nothing is queued.
    bool silent() const;

    // How the output's loop is made to act on a wake: any thread, never blocks. Set once the
    // output is open, before any wake.
    void setWaker(std::function<void()> waker);
    // An output that rewrites what its server holds is woken at every change, another only
    // while its stream does not ask.
    void setRewrites(bool on) { rewrites_ = on; }
    // From a run's first click until STOP (ClickScheduler::setRunGoing).
    void setRunGoing(bool going) { runGoing_ = going; }
    // The synthesizer sounds: what it rendered cannot be rendered again. Not before the sound
    // is ready: the clicks' sounds are rendered through it then, and nothing of that is heard.
    bool synthSounding() const { return ready_.load() && !synth_.silent(); }
    // A click may come for now at any moment (no run goes), and nothing held needs a long
    // queue's margin: an output that cannot rewrite keeps its queue short, so that such a
    // click finds its frame not yet written.
    bool wantsShortQueue() const { return silent() || (!runGoing_ && !synth_.holding()); }
    // Until the sound is ready (the clicks' sounds rendered), a stream plays silence and
    // nothing queued is taken.
    void setReady(bool ready) { ready_ = ready; }
    // A stream is made and fills as it is asked; set on the output's loop.
    void setStreaming(bool on) { streaming_ = on; }
    bool streaming() const { return streaming_.load(); }

    // On the thread that fills the stream. A new stream numbers its frames from 0, the first
    // playing about `aheadMs` from now.
    void streamStarted(double aheadMs);
    // The stream stood still or skipped (ran dry, paused, the graph went on without it): the
    // frame filled next plays about `aheadMs` from now.
    void streamInterrupted(double aheadMs);
    // Whether the stream's clock is wanted now: often while a new timeline is being found,
    // then a few times a second, paced by the sound filled.
    bool reportWanted();
    // The stream's own clock says that `frame` is playing now.
    void streamPlaying(double frame);
    // The next frames, at the filling thread's priority.
    void fill(std::span<float> stereo);
    // Silent for idleMs: the stream may stop asking.
    bool idleDue() const { return silentFrames_ >= idleFrames_; }
    // It plays on after it stopped asking; the next fill starts the count of silence anew.
    void playsOn();
    // Frames filled and not played that are to sound otherwise (a click handed over after its
    // frame was filled, a cancel, the tuning tone started while only clicks sounded): from the
    // earliest that can still change, the frame playing now and `marginMs`. Fills `stereo`
    // with those frames, to the end of what was filled, and gives the first; none if nothing
    // changed.
    std::optional<std::int64_t> rewrite(double marginMs, std::vector<float>& stereo);
    std::int64_t filledFrames() const { return timeline_.renderedFrames(); }
    double rateHz() const { return settings_.rateHz; }

    // For the benchmarks: underruns (refills or cycles the stream missed), streams opened.
    void countUnderrun() { ++underruns_; }
    void countStreamOpened() { ++streamsOpened_; }
    std::int64_t underruns() const { return underruns_.load(); }
    std::int64_t streamsOpened() const { return streamsOpened_.load(); }

private:
    double msOf(std::int64_t frames) const;

    const engine::TickClock& clock_;
    ClickTimeline& timeline_;
    RenderTarget& synth_;
    Settings settings_;
    std::function<void()> waker_;
    std::atomic<bool> rewrites_{false};
    std::atomic<bool> runGoing_{false};
    std::atomic<bool> streaming_{false};
    std::atomic<bool> ready_{true};
    std::atomic<std::int64_t> underruns_{0};
    std::atomic<std::int64_t> streamsOpened_{0};
    // The filling thread's.
    std::int64_t silentFrames_ = 0;
    std::int64_t idleFrames_;
    std::int64_t acquireFrom_ = 0; // where the stream's clock was last lost
    std::int64_t lastReport_ = -1; // at which frame filled the clock was last wanted
};

} // namespace ravolin::sound
