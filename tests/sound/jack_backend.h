#pragma once

#include <string>

namespace ravolin::sound {

// The JACK server the JACK MIDI tests run against, started by their main: a private jackd on
// its dummy backend, or (under pw-jack, --pipewire) a private PipeWire.
class JackBackend {
public:
    virtual ~JackBackend() = default;
    // Starts the server if it is not running; true once a client gets in.
    virtual bool ensureRunning() = 0;
    virtual void kill() = 0;
    virtual void freeze() = 0;
    virtual void thaw() = 0;
    virtual std::string log() const = 0;
    // A client gets in now (never starting a server).
    bool probe() const;
};

JackBackend& backend();

} // namespace ravolin::sound
