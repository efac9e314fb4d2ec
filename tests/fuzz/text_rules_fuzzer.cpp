// libFuzzer target for the rules that turn typed text into tempo and bar length: whatever
// the user types, the numbers stay in range and nothing misbehaves (run under ASan/UBSan).

#include "engine/text_value.h"
#include "tests/fakes/engine_rig.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravolin;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const double value = engine::numericValue(text);
    require(!std::isnan(value));
    const auto floored = engine::floorToInt16(value);
    const auto rounded = engine::roundHalfEvenToInt16(value);
    if (std::isfinite(value) && std::abs(value) < 30000) {
        require(floored == static_cast<std::int16_t>(std::floor(value)));
        require(std::abs(rounded - value) <= 0.5);
    }

    // Both boxes get the text; every operation keeps its clamps.
    test::EngineRig rig;
    rig.controls.beat = text;
    rig.transport.beatEdit();
    require(rig.state.beatsPerBar >= 1 && rig.state.beatsPerBar <= 6);
    require(rig.state.nextBeat == rig.state.beatsPerBar - 1);
    rig.controls.beat = text;
    rig.transport.beatEnter();
    require(rig.state.beatsPerBar >= 1 && rig.state.beatsPerBar <= 6);

    rig.controls.tempo = text;
    rig.transport.tempoEnter();
    require(rig.state.tempo >= 30 && rig.state.tempo <= 210);

    rig.controls.beat = text; // as if picked: no Beat edit before START
    rig.controls.tempo = text;
    rig.transport.startStop();
    require(rig.state.tempo >= 1 && rig.state.tempo <= 210);
    require(rig.state.beatsPerBar >= 1);
    rig.runFor(1000);
    require(rig.state.nextBeat >= 0 && rig.state.nextBeat < rig.state.beatsPerBar);
    // Any start key, a beat number out of range included, keeps the bar position in range.
    const auto startKey = [&](std::size_t i) {
        const int byte = size > i ? data[i] : 0;
        return byte < 8   ? engine::StartKey::onBeat(static_cast<std::int16_t>(byte))
               : byte % 2 ? engine::StartKey::resume()
                          : engine::StartKey::other();
    };
    rig.transport.keyStart(startKey(0));
    rig.transport.keyStart(startKey(1));
    rig.runFor(100);
    require(rig.state.nextBeat >= 0 && rig.state.nextBeat < rig.state.beatsPerBar);
    return 0;
}
