#pragma once

#include <optional>
#include <vector>

namespace ravolin::e2e {

// The flight panel as the program draws it, in the pixels of a grab of the whole panel (its
// border included): the user frame stretched over the inner area, x from −0.05 h to 1.1 h
// marks (h = beats per bar − 1), height from 1.05 peak at the top to −0.12 peak at the
// bottom, and the 32-pixel ball placed by its top-left corner. Positions here are the ball's
// centre, 16 pixels right of and below that corner. Two beats per bar or more.
struct PanelGeometry {
    double innerLeft = 1; // the inner area's corner in the grab
    double innerTop = 1;
    double innerWidth = 610;
    double innerHeight = 405;
    int beatsPerBar = 4;

    static constexpr double kBallHalfPx = 16;
    // The panel's inner area inside a one-pixel border, as grabbed whole.
    static PanelGeometry ofPanel(int width, int height, int beatsPerBar);

    double centreX(double marks) const; // the ball's centre at x = `marks`
    double groundY() const;             // its centre on the ground line
    double peakPx() const;              // the apex's height above the ground line, in pixels
    double markSpacingPx() const { return centreX(1) - centreX(0); }
};

// One grab's finding, on the grabs' clock (ms).
struct BallSample {
    double atMs = 0;
    bool found = false;
    double x = 0; // the ball's centre, in the grab's pixels
    double y = 0;
    // False for a picture caught while its paint was still arriving (the ball's blue not
    // its whole 30 x 30): it shows where the ball is going, not where it is.
    bool whole = true;
    // How long the grab took: the picture was read at some moment within it.
    double tookMs = 0;
};

// One arc of the ball, as seen.
struct Flight {
    int fromMark = 0;
    int toMark = 0;
    // The launch fitted to the arc's known shape: height ∝ t (T − t), T the beat period, with
    // the height's scale free; each frame at the moment it first showed.
    double launchMs = 0;
    double launchByXMs = 0; // from the steady sideways motion alone, as a check
    double peakPx = 0;      // the fitted apex height
    double rmsPx = 0;       // the heights' residual about the fit
    int frames = 0;         // distinct pictures in the air
    double firstMs = 0;     // the first and last of them
    double lastMs = 0;
    double periodMs = 0; // T
    double landsMs() const { return launchMs + periodMs; }
};

// A beat as the ball shows it: the moment it first stands on the beat's mark on the ground
// line (within `tolerance` pixels), the midpoint between the grab that first shows it there and
// the one before, ± half their distance.
struct ShownBeat {
    int mark = 0;
    std::optional<double> onMarkMs;
    double onMarkUncertaintyMs = 0;
};

// A straight grid fitted through launch times (beat number against time).
struct GridFit {
    int flights = 0;
    double periodMs = 0;
    double maxResidualMs = 0; // the largest |launch − grid|
    double peakToPeakMs = 0;  // highest less lowest residual
    std::vector<double> residualsMs;
};

// Where the ball went, from the grabs: the pictures shown (a new one when the position
// changes), the arcs and their fitted launches, when it first stood on each mark.
class BallTrack {
public:
    static constexpr double kOnMarkTolerancePx = 2;

    BallTrack(std::vector<BallSample> samples, PanelGeometry geometry, double beatPeriodMs);

    // The arcs with a launch between fromMs and toMs, in order.
    std::vector<Flight> flights(double fromMs, double toMs) const;
    // The first moment in (afterMs, beforeMs) that the ball stands on `mark`.
    ShownBeat firstOnMark(int mark, double afterMs, double beforeMs) const;
    // The beats a run of `flights` shows: the first flight's starting mark, then where each
    // lands; each found on its mark after the flight before it had passed its apex (the first
    // after `startMs`) and before the next flight's first picture.
    std::vector<ShownBeat> beats(const std::vector<Flight>& flights, double startMs) const;
    // Launches against a straight grid, each numbered by the beat periods since the first.
    GridFit grid(const std::vector<Flight>& flights) const;
    // The flights (by index) that left more than `marginMs` before the arc before had come down.
    std::vector<std::size_t> cutShort(const std::vector<Flight>& flights,
                                      double marginMs = 1) const;
    // When a picture first showed something: the middle of the span it went up in (between
    // the grab before and its own), and half that span.
    struct Shown {
        double ms;
        double uncertaintyMs;
    };
    // The first picture after `ms` that shows the ball elsewhere than the last one before it.
    std::optional<Shown> firstMotionAfter(double ms) const;
    // Distinct pictures of the ball per second between the two moments.
    double positionsPerSecond(double fromMs, double toMs) const;
    // The picture of the ball that stayed up longest, of those first shown between the two
    // moments (`inAir`: of those above the ground line only): when it went up and for how long,
    // until the next picture of the ball.
    struct Still {
        double fromMs;
        double ms;
    };
    std::optional<Still> longestStill(double fromMs, double toMs, bool inAir = false) const;

private:
    struct Picture {
        double fromMs;        // first shown: between the grab before and this one
        double uncertaintyMs; // ± half of that span, the grabs' own durations included
        bool found;           // the whole ball
        double x, y;
        bool torn; // a ball, still being painted
    };
    struct Candidate {
        int fromMark;
        int toMark;
        double tau;      // ms into the flight
        double distance; // pixels from the flight's curve
    };
    // The nearest point to the picture on the arc from `fromMark`, between two moments of it.
    std::optional<Candidate> nearestOn(const Picture& p, int fromMark, double fromTau,
                                       double toTau) const;
    std::optional<Candidate> bestFlightFor(const Picture& p) const;
    double heightAt(double tau) const; // in peaks, 0..1
    double xAt(int fromMark, int toMark, double tau) const;
    void findFlights();
    void fit(Flight& flight, const std::vector<const Picture*>& pictures) const;
    bool onMark(const Picture& p, int mark) const;

    PanelGeometry geometry_;
    double periodMs_;
    std::vector<Picture> pictures_;
    std::vector<Flight> flights_;
};

} // namespace ravolin::e2e
