#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace ravolin::test {

// Whether a figure of a real run decides the test. A figure the machine rather than the program
// made what it is (the server held up beside it, a recording that lost a graph cycle) is
// printed only, or, when too little is left to judge, the test is skipped; either way with the
// reason. Excuses are checked in the order given and the first that holds decides, so the
// skips come first.
class Verdict {
public:
    enum class Kind { Judged, PrintedOnly, Skipped };

    Verdict& printedOnlyIf(bool excused, std::string reason) {
        return decide(excused, Kind::PrintedOnly, std::move(reason));
    }
    Verdict& skippedIf(bool excused, std::string reason) {
        return decide(excused, Kind::Skipped, std::move(reason));
    }

    Kind kind() const { return kind_; }
    bool skipped() const {
        return kind_ == Kind::Skipped;
    } // the caller's GTEST_SKIP, with reason()
    const std::string& reason() const { return reason_; }

    // True for a figure to assert on; for one printed only, says so and why.
    bool judged() const {
        if (kind_ == Kind::PrintedOnly) {
            std::printf("  (%s: printed only)\n", reason_.c_str());
        }
        return kind_ == Kind::Judged;
    }

private:
    Verdict& decide(bool excused, Kind kind, std::string reason) {
        if (excused && kind_ == Kind::Judged) {
            kind_ = kind;
            reason_ = std::move(reason);
        }
        return *this;
    }

    Kind kind_ = Kind::Judged;
    std::string reason_;
};

} // namespace ravolin::test
