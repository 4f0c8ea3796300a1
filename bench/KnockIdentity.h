#pragma once
// Which knock each play() answers. The view model hands play() the amplitude of the detector event
// that made it: the filtered magnitude of one sample. A second detector, fed the same samples in the
// same order, gives every sample's magnitude, so the play()'s amplitude names its sample, and the
// sample belongs to the last knock whose report had been handed to the sensor before it (its own
// report or its ringing). No nearest knock is guessed: a play() made late, after the next knock's
// report, still goes to its own knock.
#include "KnockFeed.h"
#include "Services/AccelerometerService.h"
#include "Services/VibrationDetector.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace knockfeed {

class KnockTap {
public:
    /// Not a knock: a play() whose sample came before any knock, or that no sample matches.
    static constexpr std::ptrdiff_t kNone = -1;

    /// Taps the samples `service` hands to the view model; call right after each start(), which
    /// installs the view model's handler and a fresh detector.
    void attach(AccelerometerService& service, const Feed& feed)
    {
        detector_ = std::make_unique<VibrationDetector>();
        AccelerometerService::SampleHandler inner = service.onSample();
        service.setOnSample([this, &feed, inner](double x, double y, double z) {
            // No time: the magnitude does not depend on it, and the tap makes no events.
            const double magnitude = detector_->process(x, y, z, std::numeric_limits<double>::quiet_NaN());
            samples_.push_back({magnitude, static_cast<std::ptrdiff_t>(feed.knocks.size()) - 1});
            if (inner) {
                inner(x, y, z);
            }
        });
    }

    /// Notes a play() with `amplitude`, made now: every sample it can come from has been tapped.
    void notePlay(double amplitude)
    {
        std::ptrdiff_t knock = kNone;
        for (auto s = samples_.rbegin(); s != samples_.rend(); ++s) {
            if (s->magnitude == amplitude) {
                knock = s->knock;
                break;
            }
        }
        if (knock == kNone) {
            ++unmatched_;
        }
        plays_.push_back(knock);
    }

    /// The knock each play() answers, in the order of the plays (kNone for none).
    const std::vector<std::ptrdiff_t>& plays() const { return plays_; }
    /// Plays whose amplitude no tapped sample had.
    std::size_t unmatched() const { return unmatched_; }

private:
    struct Sample {
        double magnitude;
        std::ptrdiff_t knock;
    };
    std::unique_ptr<VibrationDetector> detector_;
    std::vector<Sample> samples_;
    std::vector<std::ptrdiff_t> plays_;
    std::size_t unmatched_ = 0;
};

/// For each knock, the first play() that answers it (its index among the plays), or kNone.
inline std::vector<std::ptrdiff_t> firstPlays(const KnockTap& tap, std::size_t knocks)
{
    std::vector<std::ptrdiff_t> first(knocks, KnockTap::kNone);
    const auto& plays = tap.plays();
    for (std::size_t p = 0; p < plays.size(); ++p) {
        const std::ptrdiff_t k = plays[p];
        if (k >= 0 && static_cast<std::size_t>(k) < knocks && first[static_cast<std::size_t>(k)] == KnockTap::kNone) {
            first[static_cast<std::size_t>(k)] = static_cast<std::ptrdiff_t>(p);
        }
    }
    return first;
}

/// What became of a run's plays, given each knock's first play (firstPlays()).
struct PlayTally {
    std::size_t plays = 0;
    std::size_t unmatched = 0; // no sample had their amplitude
    std::size_t others = 0;    // a knock's second, or made before any knock
    std::size_t overtaken = 0; // knocks whose play() came after the next knock's report

    PlayTally& operator+=(const PlayTally& other)
    {
        plays += other.plays;
        unmatched += other.unmatched;
        others += other.others;
        overtaken += other.overtaken;
        return *this;
    }
};

inline PlayTally tallyPlays(const KnockTap& tap, const std::vector<std::ptrdiff_t>& answers,
                            const std::vector<TimePoint>& knocks, const std::vector<TimePoint>& plays)
{
    PlayTally tally;
    tally.plays = plays.size();
    tally.unmatched = tap.unmatched();
    std::size_t answered = 0;
    for (std::size_t k = 0; k < knocks.size(); ++k) {
        if (answers[k] != KnockTap::kNone) {
            ++answered;
            tally.overtaken += k + 1 < knocks.size() && plays[std::size_t(answers[k])] > knocks[k + 1] ? 1 : 0;
        }
    }
    tally.others = plays.size() - answered - tally.unmatched;
    return tally;
}

/// Nearest-rank percentile over every knock, the unheard ones (NaN) ranked after every heard one:
/// "miss" where it falls on one of them.
inline std::string percentileOrMiss(std::vector<double> values, double p)
{
    if (values.empty()) {
        return "-";
    }
    for (double& v : values) {
        if (std::isnan(v)) {
            v = std::numeric_limits<double>::infinity();
        }
    }
    const double v = percentile(std::move(values), p);
    if (std::isinf(v)) {
        return "miss";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

} // namespace knockfeed
