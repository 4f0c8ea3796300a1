// Overlapping clips through the audio service, against OpenAL Soft's wave backend written as
// 32-bit float (so that a mix past full scale shows as such): the mix never passes full scale, a
// lone clip plays at its file's level, and the oldest clip makes room for a new one.
#include "Services/AudioPlayerService.h"

#include "WaveCapture.h"
#include "support/EventLoop.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using audiotest::fixture;
using audiotest::WaveCapture;
using namespace std::chrono_literals;

// OpenAL's output limiter works its gain out in float: its ceiling is full scale to within one
// float step.
const float kFullScale = std::nextafter(1.0f, 2.0f);

audiotest::WaveFormat floatOutput()
{
    audiotest::WaveFormat format;
    format.sampleType = "float32";
    return format;
}

class AudioPlayerServiceMixTest : public ::testing::Test {
protected:
    WaveCapture& capture = WaveCapture::instance(floatOutput()); // before any device opens
    AudioPlayerService service;
    audiotest::OutcomeRecorder outcomes;
    // Three seconds of 440 Hz at about -1 dBFS, the same on both channels.
    const std::filesystem::path loud = fixture("tone440-loud-stereo.mp3");
    static constexpr double kLoudPeak = 0.899;

    AudioPlayerServiceMixTest() { service.setOutcomeHandler(outcomes.handler()); }

    /// Starts the loud clip at `speed` (its tone at 440 Hz x speed) and waits until it sounds.
    void start(double speed)
    {
        const std::size_t before = outcomes.count();
        service.setSpeedRatio(speed);
        service.play(loud, 1.0);
        ASSERT_TRUE(testsupport::pumpUntil([&] { return outcomes.count() == before + 1; }, 10s));
        ASSERT_EQ(outcomes.outcomes().back(), std::nullopt);
    }

    float peak(std::size_t from, std::size_t to) const
    {
        float most = 0.0f;
        for (std::size_t i = from; i < to; ++i) {
            most = std::max(most, capture.loudest()[i]);
        }
        return most;
    }

    double tone(std::size_t from, std::size_t to, double hz) const
    {
        return audiotest::toneAmplitude(capture.frames(), from, to, capture.rate(), hz);
    }
};

struct OverlapCase {
    const char* name;
    std::vector<double> speeds; // one clip each, started in this order
    double loneLevel;           // the peak a lone clip must come out at; 0 when they overlap
};

TEST_F(AudioPlayerServiceMixTest, OverlappingLoudClipsNeverPassFullScaleAndALoneOneKeepsItsLevel)
{
    std::vector<double> sixteen;
    for (int i = 0; i < 16; ++i) {
        sixteen.push_back(0.5 + 0.1 * i); // 220 to 880 Hz, 44 Hz apart
    }
    const OverlapCase cases[] = {
        {"one clip", {1.0}, kLoudPeak},
        {"two clips", {1.0, 1.5}, 0.0},
        {"sixteen clips", sixteen, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t from = capture.mark();
        for (const double speed : c.speeds) {
            start(speed);
        }
        ASSERT_TRUE(testsupport::pumpUntil([&] { return service.activePlayerCount() == c.speeds.size(); }));
        // All of them sounding, past the first updates' fading.
        const std::size_t together = capture.mark();
        ASSERT_TRUE(capture.waitForOutput(together, 400ms));
        const std::size_t begin = together + capture.framesFor(100ms);
        const std::size_t end = together + capture.framesFor(400ms);
        for (const double speed : c.speeds) {
            // Every clip is heard: above -40 dBFS, beside the others' leakage into its band.
            EXPECT_GT(tone(begin, end, 440.0 * speed), 0.01) << speed;
        }
        ASSERT_TRUE(testsupport::pumpUntil([&] { return service.activePlayerCount() == 0; }, 15s));
        const auto bursts = capture.waitForBursts(from, 1);
        ASSERT_FALSE(bursts.empty());
        const float most = peak(from, bursts.back().end);
        EXPECT_LE(most, kFullScale) << "the mix passed full scale";
        if (c.loneLevel > 0.0) {
            EXPECT_NEAR(most, c.loneLevel, 0.02) << "a lone clip plays at its file's level";
            EXPECT_NEAR(tone(begin, end, 440.0), c.loneLevel, 0.02);
        }
    }
}

TEST_F(AudioPlayerServiceMixTest, ASeventeenthClipStopsTheOldestAndTheMixStaysBelowFullScale)
{
    const std::size_t from = capture.mark();
    // The oldest lasts longest: 5.4 s at 244 Hz; the others, 264 to 880 Hz 44 Hz apart, down to
    // 1.5 s. The limiter, turning their sum down, mixes them into each other 44 Hz apart: the
    // oldest lies off that grid, a whole number of the measure's bins from its neighbours.
    constexpr double kOldest = 5.0 / 9.0;
    start(kOldest);
    for (int i = 1; i < 16; ++i) {
        start(0.5 + 0.1 * i);
    }
    ASSERT_TRUE(testsupport::pumpUntil([&] { return service.activePlayerCount() == 16; }));
    const std::size_t before = capture.mark();
    ASSERT_TRUE(capture.waitForOutput(before, 300ms));

    start(2.1); // 924 Hz
    const std::size_t after = capture.mark();
    ASSERT_TRUE(capture.waitForOutput(after, 400ms));
    EXPECT_EQ(service.activePlayerCount(), 16u);

    // Over nine periods of the tones' 44 Hz spacing, from 100 ms on: the neighbours then leave next
    // to nothing in a tone's measure.
    const auto level = [&](std::size_t at, double speed) {
        const std::size_t begin = at + capture.framesFor(100ms);
        return tone(begin, begin + std::size_t(std::lround(capture.rate() * 9.0 / 44.0)), 440.0 * speed);
    };
    const double oldestBefore = level(before, kOldest);
    ASSERT_GT(oldestBefore, 0.01);
    EXPECT_LT(level(after, kOldest), oldestBefore / 4) << "the oldest clip still sounds";
    EXPECT_GT(level(after, 0.6), oldestBefore / 2) << "the second oldest stopped";
    EXPECT_GT(level(after, 2.1), 0.01) << "the new clip is not heard";

    service.stopAll();
    EXPECT_LE(peak(from, capture.mark()), kFullScale) << "the mix passed full scale";
}

} // namespace
