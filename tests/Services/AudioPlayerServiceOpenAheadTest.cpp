// The audio service readying the output when listening starts, on OpenAL Soft's wave backend.
// Its own executable: the device opens once per process, and this is about that opening.
#include "Services/AudioPlayerService.h"

#include "WaveCapture.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using audiotest::fixture;
using audiotest::OutcomeRecorder;
using audiotest::WaveCapture;
using namespace std::chrono_literals;

TEST(AudioPlayerServiceOpenAheadTest, StoppingWhileTheDeviceOpensIsSafeAndAClipQueuedThenPlaysOnceItIsOpen)
{
    WaveCapture& capture = WaveCapture::instance(); // before any device opens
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
    service.play(fixture("tone440-mono.mp3"), 0.5); // the first slap, before the device may be ready
    ASSERT_TRUE(testsupport::pumpUntil([&] { return outcomes.count() == 1; }, 10s));
    EXPECT_EQ(outcomes.outcomes().front(), std::nullopt);
    const auto bursts = capture.waitForBursts(0, 1);
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_NEAR(double(bursts.front().length()) / capture.rate(), 0.3, 0.05);
}

} // namespace
