/*
 * Sets process-wide library state once behind a flag, and separately moves the calling thread to
 * round-robin real-time scheduling.
 */
#include "sound/process_setup.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <sched.h>

namespace ravolin::sound {
namespace {

// An empty function, since a null handler would restore ALSA's default, which prints to stderr.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

// Above every normal thread, at the level PulseAudio gives its own sink thread.
constexpr int kRealtimePriority = 5;

} // namespace

void prepareProcess() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Replaces any inherited value; setenv can race with other threads reading the
        // environment.
        setenv("JACK_NO_START_SERVER", "1", 1);
        snd_lib_error_set_handler(quietAlsa);
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
    });
}

void raiseAudioThreadPriority() {
    sched_param param{};
    param.sched_priority = kRealtimePriority;
    // A refusal is only returned, and dropped here, so callers cannot tell.
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

} // namespace ravolin::sound
