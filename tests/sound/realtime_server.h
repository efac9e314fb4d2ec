#pragma once

#include "tests/e2e/audio_server.h"

namespace ravolin::sound {

// The server the realtime sound tests play to, started by their main for the whole run.
e2e::AudioServer& realtimeServer();

} // namespace ravolin::sound
