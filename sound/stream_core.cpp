#include "sound/stream_core.h"

#include "sound/process_setup.h"

#include <cmath>
#include <pthread.h>

namespace ravolin::sound {
namespace {

// The stream's clock is asked for often while a new timeline is being found (as long as the
// clock follower takes the median of its reports: a new PipeWire stream's first reports may be
// a whole graph cycle off, for hundreds of ms), then a few times a second, plenty for a loop
// that follows it over seconds.
constexpr double kAcquireReportMs = 10;
constexpr double kAcquiringForMs = 1500;
constexpr double kTrackReportMs = 100;

} // namespace

StreamCore::StreamCore(const engine::TickClock& clock, ClickTimeline& timeline, RenderTarget& synth,
                       const Settings& settings)
    : clock_(clock), timeline_(timeline), synth_(synth), settings_(settings),
      idleFrames_(static_cast<std::int64_t>(settings.idleMs * settings.rateHz / 1000)) {}

double StreamCore::msOf(std::int64_t frames) const {
    return static_cast<double>(frames) * 1000 / settings_.rateHz;
}

void StreamCore::setWaker(std::function<void()> waker) {
    waker_ = std::move(waker);
}

void StreamCore::wake() {
    if (waker_ && (rewrites_.load() || !streaming_.load())) {
        waker_();
    }
}

bool StreamCore::silent() const {
    return synth_.silent() && !timeline_.clicksRinging() && !timeline_.hasQueued();
}

void StreamCore::streamStarted(double aheadMs) {
    const engine::TickTime now = clock_.now();
    timeline_.dropStale(now);
    timeline_.startStream(now, aheadMs);
    silentFrames_ = 0;
    acquireFrom_ = 0;
    lastReport_ = -1;
}

void StreamCore::streamInterrupted(double aheadMs) {
    timeline_.streamInterrupted(clock_.now(), aheadMs);
    acquireFrom_ = filledFrames();
    lastReport_ = -1;
}

bool StreamCore::reportWanted() {
    const std::int64_t filled = filledFrames();
    const double everyMs =
        msOf(filled - acquireFrom_) < kAcquiringForMs ? kAcquireReportMs : kTrackReportMs;
    if (lastReport_ >= 0 && msOf(filled - lastReport_) < everyMs) {
        return false;
    }
    lastReport_ = filled;
    return true;
}

void StreamCore::streamPlaying(double frame) {
    timeline_.observe(clock_.now(), frame);
}

void StreamCore::fill(std::span<float> stereo) {
    // Once per thread: a busy machine must not make the stream wait.
    thread_local bool raised = false;
    if (!raised) {
        raised = true;
        raiseAudioThreadPriority();
        pthread_setname_np(pthread_self(), "ravolin-audio");
    }
    if (!ready_.load()) {
        timeline_.renderSilence(stereo);
        return;
    }
    timeline_.render(synth_, stereo);
    const auto frames = static_cast<std::int64_t>(stereo.size() / 2);
    silentFrames_ = silent() ? silentFrames_ + frames : 0;
}

void StreamCore::playsOn() {
    silentFrames_ = 0;
}

std::optional<std::int64_t> StreamCore::rewrite(double marginMs, std::vector<float>& stereo) {
    if (!ready_.load()) {
        return std::nullopt;
    }
    const double playing = timeline_.clock().frameAt(clock_.now());
    const auto earliest =
        static_cast<std::int64_t>(std::ceil(playing + marginMs * settings_.rateHz / 1000));
    const auto from = timeline_.changesFrom(synth_, earliest);
    if (!from) {
        return std::nullopt;
    }
    stereo.resize(static_cast<std::size_t>(2 * (filledFrames() - *from)));
    timeline_.remix(*from, stereo);
    return from;
}

} // namespace ravolin::sound
