/*
 * Holds the window's state in public fields: code under test reads and writes them through the
 * interface, while a test sets or inspects the same fields directly.
 */
#pragma once

#include "engine/transport_controls.h"

#include <string>
#include <vector>

namespace ravolin::test {

// The main window's boxes, button and focus as plain strings.
class FakeTransportControls final : public engine::TransportControls {
public:
    enum class Focus { None, StartButton, TempoBox };

    std::string beatText() const override { return beat; }
    void setBeatText(const std::string& text) override {
        beat = text;
        // Counts each write through the interface, even one that leaves the text unchanged; a test
        // assigning beat directly is not counted.
        ++beatRewrites;
    }
    std::string tempoText() const override { return tempo; }
    void setTempoText(const std::string& text) override { tempo = text; }
    void setStartCaption(const std::string& text) override { caption = text; }
    void focusStartButton() override { focus = Focus::StartButton; }
    void focusTempoBox() override { focus = Focus::TempoBox; }
    void fillBeatList(std::span<const std::string_view> entries) override {
        // Copies the views into owned strings, replacing the earlier list, so beatList stays valid
        // after the caller's text is gone.
        beatList.assign(entries.begin(), entries.end());
    }
    void fillTempoList(std::span<const std::string_view> entries) override {
        tempoList.assign(entries.begin(), entries.end());
    }

    std::string beat = "4";
    std::string tempo = "80";
    std::string caption = "START";
    Focus focus = Focus::None;
    int beatRewrites = 0;
    std::vector<std::string> beatList;
    std::vector<std::string> tempoList;
};

} // namespace ravolin::test
