/*
 * Keeps incoming JACK MIDI events in a fixed buffer that JACK's process thread fills and the
 * test's thread reads without a lock. open() makes the client and hands its state to the recorder.
 * The callback writes events first and then publishes their count, and events() copies only what
 * lies between the clear() mark and that count.
 */
#include "tests/support/jack_midi_recorder.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>

namespace ravolin::test {

namespace {
// Allocated up front so the callback never grows the vector; once 65536 events are in, later ones
// are dropped, and clear() wins no room back.
constexpr std::size_t kCapacity = 1 << 16;
} // namespace

struct JackMidiRecorder::State {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::vector<Event> events = std::vector<Event>(kCapacity);
    std::atomic<std::size_t> count{0};
    std::atomic<std::size_t> from{0}; // clear() moves it

    static int process(jack_nframes_t frames, void* arg) {
        auto& state = *static_cast<State*>(arg);
        void* buffer = jack_port_get_buffer(state.port, frames);
        const jack_nframes_t start = jack_last_frame_time(state.client);
        const std::uint32_t n = jack_midi_get_event_count(buffer);
        std::size_t count = state.count.load(std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < n && count < kCapacity; ++i) {
            jack_midi_event_t in{};
            if (jack_midi_event_get(&in, buffer, i) != 0) {
                continue;
            }
            Event& e = state.events[count++];
            // in.time counts from the start of the cycle: a cycle starting at 1000 with an event
            // at 20 gives 1020.
            e.frame = start + in.time;
            e.us = jack_frames_to_time(state.client, e.frame);
            // Longer messages, such as SysEx, keep their first three bytes.
            e.size = static_cast<std::uint8_t>(std::min<std::size_t>(in.size, 3));
            std::copy_n(in.buffer, e.size, e.bytes.begin());
        }
        // Release pairs with the acquire in events(), so a reader that sees the count also sees
        // the events below it.
        state.count.store(count, std::memory_order_release);
        return 0;
    }
};

std::unique_ptr<JackMidiRecorder> JackMidiRecorder::open(const std::string& clientName) {
    auto state = std::make_unique<State>();
    jack_status_t status{};
    state->client = jack_client_open(clientName.c_str(),
                                     JackOptions(JackNoStartServer | JackUseExactName), &status);
    if (!state->client) {
        return nullptr;
    }
    state->port =
        jack_port_register(state->client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // JACK keeps this raw pointer; moving the unique_ptr later leaves the State where it is.
    jack_set_process_callback(state->client, &State::process, state.get());
    if (!state->port || jack_activate(state->client) != 0) {
        jack_client_close(state->client);
        return nullptr;
    }
    return std::unique_ptr<JackMidiRecorder>(new JackMidiRecorder(std::move(state)));
}

JackMidiRecorder::JackMidiRecorder(std::unique_ptr<State> state) : state_(std::move(state)) {}

JackMidiRecorder::~JackMidiRecorder() {
    // Closed while state_ still exists, as the callback uses it until then.
    jack_client_close(state_->client);
}

std::string JackMidiRecorder::portName() const {
    return jack_port_name(state_->port);
}

double JackMidiRecorder::rateHz() const {
    return jack_get_sample_rate(state_->client);
}

std::vector<JackMidiRecorder::Event> JackMidiRecorder::events() const {
    const std::size_t count = state_->count.load(std::memory_order_acquire);
    const std::size_t from = std::min(state_->from.load(), count);
    return {state_->events.begin() + static_cast<std::ptrdiff_t>(from),
            state_->events.begin() + static_cast<std::ptrdiff_t>(count)};
}

void JackMidiRecorder::clear() {
    state_->from = state_->count.load(std::memory_order_acquire);
}

std::uint64_t JackMidiRecorder::nowUs() const {
    return jack_get_time();
}

} // namespace ravolin::test
