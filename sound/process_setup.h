#pragma once

namespace ravolin::sound {

// Once per process, before any audio library starts (and before QApplication): keeps a missing
// JACK server from being started by its client library, which blocks for seconds and leaves a
// server running, and keeps FluidSynth's, ALSA's and JACK's own log lines off the user's
// terminal. Safe to call more than once.
void prepareProcess();

} // namespace ravolin::sound
