// The output opened ahead of the first clip, on OpenAL Soft's wave backend, with the opening held
// where a clip must meet it. Its own executable: the device opens once per process, and these
// tests are about that opening.
#include "HeldOpening.h"
#include "WaveCapture.h"
#include "platform/audio/AudioPlayer.h"
#include "support/EventLoop.h"

#include <AL/alc.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

using audio::AudioPlayer;
using audiotest::HeldOpening;
using audiotest::WaveCapture;
using namespace std::chrono_literals;

TEST(AudioPlayerOpenAheadTest, AClipAskedForWhileTheDeviceOpensPlaysOnceItIsOpen)
{
    WaveCapture& capture = WaveCapture::instance(); // before any device opens
    ASSERT_EQ(alcGetCurrentContext(), nullptr);
    HeldOpening held;
    AudioPlayer::openOutputAhead();
    AudioPlayer::openOutputAhead(); // asked again while opening: still one device
    ASSERT_TRUE(testsupport::pumpUntil([&] { return held.begun() == 1; }, 10s));

    // The first slap of a session may come now: the clip waits for that opening rather than
    // opening a second device (whose wave writer would write over the first's file).
    audio::CreateResult created;
    std::thread clip([&] { created = AudioPlayer::create(audiotest::fixture("tone440-mono.mp3")); });
    const bool waits =
        testsupport::pumpUntil([&] { return HeldOpening::clipsWaiting() == 1 || held.begun() > 1; }, 10s);
    held.release();
    clip.join();
    ASSERT_TRUE(waits);
    EXPECT_EQ(held.begun(), 1) << "the clip opened a device of its own";

    ASSERT_NE(created.player, nullptr) << created.error;
    ASSERT_TRUE(created.player->play());
    const auto bursts = capture.waitForBursts(0, 1);
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_NEAR(double(bursts.front().length()) / capture.rate(), 0.3, 0.05); // the whole clip, once
}

TEST(AudioPlayerOpenAheadTest, TheDeviceOpenedAheadWritesWithoutAnyClipAndIsNotOpenedAgain)
{
    WaveCapture& capture = WaveCapture::instance();
    AudioPlayer::openOutputAhead();
    ASSERT_TRUE(testsupport::pumpUntil([] { return alcGetCurrentContext() != nullptr; }, 10s));
    ALCcontext* const context = alcGetCurrentContext();
    // The wave writer is never paused: its output keeps growing with nothing playing.
    const std::size_t from = capture.mark();
    EXPECT_TRUE(capture.waitForOutput(from, 1500ms));
    AudioPlayer::openOutputAhead();
    auto created = AudioPlayer::create(audiotest::fixture("tone440-mono.mp3"));
    ASSERT_NE(created.player, nullptr) << created.error;
    EXPECT_EQ(alcGetCurrentContext(), context);
}

} // namespace
