#pragma once

namespace ravolin::sound {

// Once per process, before any audio library starts (and before QApplication): keeps a missing
// JACK server from being started by its client library, which blocks for seconds and leaves a
// server running, and keeps ALSA's and JACK's own log lines off the user's terminal
// (FluidSynth's are silenced as it loads). Safe to call more than once.
void prepareProcess();

// On the thread that fills an audio stream, once: a busy machine (a compile in the background)
// must not make the stream wait, so it runs at a real-time priority where the system allows
// it (root, or an RLIMIT_RTPRIO of 5 or more), as a sound server's own threads do. Elsewhere,
// as in an ordinary desktop session, it stays as it was: rtkit is not asked.
void raiseAudioThreadPriority();

} // namespace ravolin::sound
