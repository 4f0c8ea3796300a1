// The audio service readying the output when listening starts, on OpenAL Soft's wave backend,
// with the opening held where a clip must meet it.
// Its own executable: the device opens once per process, and this is about that opening.
#include "Services/AudioPlayerService.h"

#include "HeldOpening.h"
#include "WaveCapture.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using audiotest::fixture;
using audiotest::HeldOpening;
using audiotest::OutcomeRecorder;
using audiotest::WaveCapture;
using namespace std::chrono_literals;

TEST(AudioPlayerServiceOpenAheadTest, StoppingWhileTheDeviceOpensIsSafeAndAClipQueuedThenPlaysOnceItIsOpen)
{
    WaveCapture& capture = WaveCapture::instance(); // before any device opens
    HeldOpening held;
    {
        // Listening started and stopped at once: the service goes while the device may still be opening.
        AudioPlayerService first;
        first.prepareOutput();
        first.stopAll();
    }
    AudioPlayerService service;
    OutcomeRecorder outcomes;
    service.setOutcomeHandler(outcomes.handler());
    service.prepareOutput();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return held.begun() == 1; }, 10s));
    service.play(fixture("tone440-mono.mp3"), 0.5); // the first slap, while the device opens
    const bool waits =
        testsupport::pumpUntil([&] { return HeldOpening::clipsWaiting() == 1 || held.begun() > 1; }, 10s);
    EXPECT_EQ(outcomes.count(), 0u);
    held.release();
    ASSERT_TRUE(waits);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return outcomes.count() == 1; }, 10s));
    EXPECT_EQ(outcomes.outcomes().front(), std::nullopt);
    EXPECT_EQ(held.begun(), 1) << "the clip opened a device of its own";
    const auto bursts = capture.waitForBursts(0, 1);
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_NEAR(double(bursts.front().length()) / capture.rate(), 0.3, 0.05);
}

} // namespace
