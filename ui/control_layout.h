#pragma once

// The controls' rectangles in twips (15 to a logical pixel), in plain ints: the windows lay
// themselves out from them, and the end-to-end driver and the benches click them without Qt.
namespace ravolin::ui::layout {

struct TwipRect {
    int left;
    int top;
    int width;
    int height;
};

// The main window's outer bounds on the screen, frame included.
inline constexpr TwipRect kMainBounds{2715, 975, 9900, 9105};
inline constexpr TwipRect kBeatLabel{480, 360, 735, 375};
inline constexpr TwipRect kBeatBox{1320, 240, 855, 480};
inline constexpr TwipRect kTempoLabel{2520, 360, 1215, 375};
inline constexpr TwipRect kTempoBox{3720, 240, 1095, 480};
inline constexpr TwipRect kStartButton{5160, 240, 1215, 495};
inline constexpr TwipRect kSoundFrame{6600, 120, 1695, 615};
inline constexpr TwipRect kSoundOn{6840, 360, 615, 255};
inline constexpr TwipRect kSoundOff{7440, 360, 735, 255};
inline constexpr TwipRect kTuneButton{8400, 240, 1095, 495};
inline constexpr TwipRect kFlightPanel{360, 1080, 9135, 6495};
inline constexpr TwipRect kLabelStrip{360, 7680, 9135, 615};
inline constexpr TwipRect kEndButton{8040, 8520, 1455, 495};

// The resize rule, from the window's outer size: the flight panel fills it less a margin, the
// label strip runs under it, and End keeps its distance to the bottom-right corner.
constexpr TwipRect flightPanelIn(int outerWidth, int outerHeight) {
    return {kFlightPanel.left, kFlightPanel.top, outerWidth - 720, outerHeight - 3000};
}
constexpr TwipRect labelStripIn(int outerWidth, int outerHeight) {
    const TwipRect panel = flightPanelIn(outerWidth, outerHeight);
    return {panel.left, panel.top + panel.height, panel.width, 840};
}
constexpr TwipRect endButtonIn(int outerWidth, int outerHeight) {
    return {outerWidth - 1800, outerHeight - 960, kEndButton.width, kEndButton.height};
}

// The tuning dialog's outer bounds, frame included, and its controls; the pitch options one
// under another from the first.
inline constexpr TwipRect kTuneBounds{6570, 3405, 3180, 2400};
inline constexpr TwipRect kPitchFrame{240, 240, 1095, 2055};
inline constexpr TwipRect kToneStartButton{1680, 360, 1215, 735};
inline constexpr TwipRect kToneCloseButton{1680, 1560, 1215, 495};
constexpr TwipRect pitchOption(int index) {
    return {480, 480 + 240 * index, 735, 255};
}

} // namespace ravolin::ui::layout
