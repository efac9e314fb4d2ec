#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ravolin::engine {

// What the transport rules need from the main window: the texts of the Beat and Tempo boxes,
// the START/STOP caption and the focus.
class TransportControls {
public:
    virtual ~TransportControls() = default;
    virtual std::string beatText() const = 0;
    virtual void setBeatText(const std::string& text) = 0;
    virtual std::string tempoText() const = 0;
    virtual void setTempoText(const std::string& text) = 0;
    virtual void setStartCaption(const std::string& caption) = 0;
    virtual void focusStartButton() = 0;
    virtual void focusTempoBox() = 0;
    virtual void fillBeatList(std::span<const std::string_view> entries) = 0;
    virtual void fillTempoList(std::span<const std::string_view> entries) = 0;
};

} // namespace ravolin::engine
