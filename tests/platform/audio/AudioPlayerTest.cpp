// The player against OpenAL Soft's wave backend: what it writes to the captured output.
#include "platform/audio/AudioPlayer.h"

#include "WaveCapture.h"
#include "platform/foundation/Printable.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace {

using audio::AudioPlayer;
using audiotest::Burst;
using audiotest::fixture;
using audiotest::WaveCapture;
using namespace std::chrono_literals;

class AudioPlayerTest : public ::testing::Test {
protected:
    WaveCapture& capture = WaveCapture::instance(); // before any device opens
    testsupport::TempDir dir;

    static std::shared_ptr<AudioPlayer> load(const std::string& name)
    {
        auto result = AudioPlayer::create(fixture(name));
        EXPECT_NE(result.player, nullptr) << result.error;
        return result.player;
    }

    /// Plays `player` to its end and returns the single burst it left in the output.
    Burst playToEnd(AudioPlayer& player)
    {
        // Only bursts written after this mark count, so output left by earlier tests or earlier
        // rounds never reaches the result.
        const std::size_t from = capture.mark();
        EXPECT_TRUE(player.prepareToPlay());
        EXPECT_TRUE(player.play());
        EXPECT_TRUE(player.isPlaying());
        // The player's own end is awaited first, pumping the event loop, and only then is the
        // burst looked for in what was written since the mark.
        EXPECT_TRUE(testsupport::pumpUntil([&] { return !player.isPlaying(); }, 10s));
        const auto bursts = capture.waitForBursts(from, 1);
        EXPECT_EQ(bursts.size(), 1u);
        // An empty Burst on a missing burst lets the caller's measurements fail on their own
        // instead of reading past an empty vector.
        return bursts.empty() ? Burst{} : bursts.front();
    }

    // Burst length in frames over the capture's rate: for example, 14400 frames at 48000 frames
    // per second give 0.3 seconds.
    double seconds(const Burst& burst) const { return double(burst.length()) / capture.rate(); }
};

// One way a path can fail to load: `make` builds it inside the test's temporary folder and returns
// it.
struct LoadFailureCase {
    const char* name;
    std::function<std::filesystem::path(const testsupport::TempDir&)> make;
    std::string expectedPrefix; ///< "{}" stands for the path
};

TEST_F(AudioPlayerTest, FilesThatAreNoClipsGiveADescription)
{
    const LoadFailureCase cases[] =
        {
            {"missing", [](const auto& d) { return d.path() / "missing.mp3"; },
             "cannot open {}: No such file or directory"},
            {"directory", [](const auto& d) { return d.mkdir("folder.mp3"); }, "cannot open {}: Is a directory"},
            {"empty", [](const auto& d) { return d.write("empty.mp3", ""); }, "cannot decode {}: "},
            {"text", [](const auto& d) { return d.write("notes.mp3", "these are notes, not sound\n"); },
             "cannot decode {}: "},
            {"zeros", [](const auto& d) { return d.write("zeros.mp3", std::string(8192, '\0')); },
             "cannot decode {}: "},
            // Neither would ever end; the name tells what they are.
            {"fifo",
             [](const auto& d) {
        // Created with mode 0600; mkfifo returns 0 on success, and a failure is recorded but the
        // path is still returned.
        const auto fifo = d.path() / "pipe.mp3";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        return fifo;
             },
             "cannot open {}: not a regular file"},
            {"link to a device",
             [](const auto& d) {
        const auto link = d.path() / "null.mp3";
        // The link itself is not the device, so the test asks that the player judge the file it
        // points to.
        std::filesystem::create_symlink("/dev/null", link);
        return link;
             },
             "cannot open {}: not a regular file"},
                          // A name with a newline stays on the message's one line.
        {"newline in the name", [](const auto& d) { return d.write("new\nline.mp3", "not sound\n"); },
         "cannot decode {}: "},
                          };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = c.make(dir);
        std::string expected = c.expectedPrefix;
        // The path goes in through the same printable form the player must use, so the name with a
        // newline is compared in the form that keeps the message on one line.
        expected.replace(expected.find("{}"), 2, foundation::printable(path));
        const auto result = AudioPlayer::create(path);
        EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
        EXPECT_EQ(result.player, nullptr);
        // Only the prefix is pinned: what the decoder adds after "cannot decode {}: " is its own
        // and may vary.
        EXPECT_EQ(result.error.substr(0, expected.size()), expected) << result.error;
        EXPECT_GT(result.error.size(), expected.size() - 1);
    }
}

TEST_F(AudioPlayerTest, PlaysMonoAndStereoClipsWholeAtTheirPitch)
{
    struct Case {
        const char* file;
        double hz;
        double otherHz;
    };
    // Each case names the tone in the file and a second tone that must be nearly absent, as a
    // check that the clip is played at its own pitch and not resampled.
    for (const Case& c : {Case{"tone440-mono.mp3", 440, 880}, Case{"tone880-stereo.mp3", 880, 440}}) {
        SCOPED_TRACE(c.file);
        auto player = load(c.file);
        ASSERT_NE(player, nullptr);
        EXPECT_FALSE(player->isPlaying());
        const Burst burst = playToEnd(*player);
        // The fixtures are 0.3 seconds long; 0.04 seconds of slack allows for the burst's edges as
        // the capture finds them.
        EXPECT_NEAR(seconds(burst), 0.3, 0.04);
        const auto& frames = capture.frames();
        const double wanted = audiotest::toneAmplitude(frames, burst.begin, burst.end, capture.rate(), c.hz);
        const double other = audiotest::toneAmplitude(frames, burst.begin, burst.end, capture.rate(), c.otherHz);
        // The other tone must be under a twentieth of the wanted one: with a wanted amplitude of
        // 0.5, at most 0.025.
        EXPECT_GT(wanted, 0.2);
        EXPECT_LT(other, wanted / 20);
    }
}

TEST_F(AudioPlayerTest, VolumeAndRateChangeLevelAndLength)
{
    auto reference = load("tone440-mono.mp3");
    ASSERT_NE(reference, nullptr);
    const Burst base = playToEnd(*reference);
    // Every level and length below is a ratio against this unaltered play of the same clip.
    const double baseLevel = audiotest::innerLevel(capture.frames(), base, capture.rate());
    ASSERT_GT(baseLevel, 0.1);

    struct Case {
        const char* name;
        std::function<void(AudioPlayer&)> set;
        double level;  ///< relative to the reference
        double length; ///< relative to the reference
    };
    // Level and length are relative to the reference. A rate takes effect only while enabled,
    // whichever comes first. A rate of 0.5 doubles the length and 2.0 halves it. Disabling undoes
    // it, and a zero rate is ignored. A volume above one plays at full level and no louder.
    const Case cases[] =
        {
            {"half volume", [](AudioPlayer& p) { p.setVolume(0.5f); }, 0.5, 1.0},
            {"volume above one is full", [](AudioPlayer& p) { p.setVolume(3.0f); }, 1.0, 1.0},
            {"rate without enabling it", [](AudioPlayer& p) { p.setRate(0.5f); }, 1.0, 1.0},
            {"rate enabled after it is set",
             [](AudioPlayer& p) {
        p.setRate(0.5f);
        p.setEnableRate(true);
             },
             1.0, 2.0},
            {"rate set after enabling",
             [](AudioPlayer& p) {
        p.setEnableRate(true);
        p.setRate(2.0f);
             },
             1.0, 0.5},
               {"rate enabled then disabled",
                [](AudioPlayer& p) {
        p.setRate(0.5f);
        p.setEnableRate(true);
        p.setEnableRate(false);
                },
                1.0, 1.0},
        {"zero rate is ignored",
         [](AudioPlayer& p) {
        p.setRate(0.0f);
        p.setEnableRate(true);
         },
         1.0, 1.0},
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = load("tone440-mono.mp3");
        ASSERT_NE(player, nullptr);
        c.set(*player);
        const Burst burst = playToEnd(*player);
        EXPECT_NEAR(audiotest::innerLevel(capture.frames(), burst, capture.rate()) / baseLevel, c.level, 0.03);
        // The length tolerance scales with the expected ratio: 2.0 allows 1.84 to 2.16, 0.5 allows
        // 0.46 to 0.54.
        EXPECT_NEAR(double(burst.length()) / double(base.length()), c.length, 0.08 * c.length);
    }
}

// A gain that rose while its clip sounds could take the headroom the clips started since were given.
TEST_F(AudioPlayerTest, AVolumeLoweredWhileTheClipSoundsIsHeardAtOnceARaisedOneFromTheNextPlay)
{
    // Long enough that all three volume changes below happen while the clip still sounds.
    auto player = load("tone330-long-mono.mp3"); // two seconds
    ASSERT_NE(player, nullptr);
    // Waits until 300 ms of output exist past `at`, then measures the 330 Hz tone only between 100
    // and 300 ms, leaving the first 100 ms for the change to reach the output.
    const auto levelAfter = [&](std::size_t at) {
        // What was written from 100 to 300 ms after `at`: the change has reached the output by then.
        EXPECT_TRUE(capture.waitForOutput(at, 300ms));
        return audiotest::toneAmplitude(capture.frames(), at + capture.framesFor(100ms), at + capture.framesFor(300ms),
                                        capture.rate(), 330);
    };
    ASSERT_TRUE(player->play());
    const double full = levelAfter(capture.mark());
    ASSERT_GT(full, 0.1);
    player->setVolume(0.5f);
    EXPECT_NEAR(levelAfter(capture.mark()) / full, 0.5, 0.03);
    player->setVolume(1.0f);
    // Raised back to full while the clip sounds, it stays at half: the raise waits for the next
    // play.
    EXPECT_NEAR(levelAfter(capture.mark()) / full, 0.5, 0.03);
    ASSERT_TRUE(player->play());
    // Playing again starts the clip over, now at the raised volume.
    EXPECT_NEAR(levelAfter(capture.mark()) / full, 1.0, 0.03);
    // Stopped here so the rest of the two-second clip does not sound into the next test's captured
    // output.
    player->stop();
}

TEST_F(AudioPlayerTest, StoppingOrReleasingSilencesAtOnce)
{
    // The same two-second clip is cut short once by stop() and once by dropping the test's only
    // reference to the player.
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "release" : "stop");
        auto player = load("tone330-long-mono.mp3"); // two seconds
        ASSERT_NE(player, nullptr);
        const std::size_t from = capture.mark();
        ASSERT_TRUE(player->play());
        // Waits until sound has actually reached the output, so the stop or release comes while
        // the clip is heard.
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] { return !audiotest::findBursts(capture.frames(), from, capture.mark(), capture.rate()).empty(); },
            10s));
        if (release) {
            player.reset();
        } else {
            player->stop();
            EXPECT_FALSE(player->isPlaying());
        }
        const auto bursts = capture.waitForBursts(from, 1);
        ASSERT_EQ(bursts.size(), 1u);
        // Well under the clip's two seconds: the output went silent soon after the stop or
        // release.
        EXPECT_LT(seconds(bursts.front()), 1.0);
        // After a release the pointer is null and there is nothing left to ask.
        if (player) {
            EXPECT_FALSE(player->isPlaying());
        }
    }
}

TEST_F(AudioPlayerTest, ALongClipPlaysWholeWithoutGapsEachTimeItIsPlayed)
{
    auto player = load("tone550-stream-stereo.mp3"); // six seconds: streamed, not decoded whole
    ASSERT_NE(player, nullptr);
    // The second round plays the same player again, which must start it from the beginning.
    for (const char* round : {"first play", "played again from the start"}) {
        SCOPED_TRACE(round);
        const Burst burst = playToEnd(*player);
        EXPECT_NEAR(seconds(burst), 6.0, 0.05);
        const auto& frames = capture.frames();
        // One-second windows: each whole window must carry the 550 Hz tone, so a gap shows as a
        // weak window. A final partial second is not checked.
        const std::size_t second = capture.framesFor(std::chrono::seconds(1));
        for (std::size_t at = burst.begin; at + second <= burst.end; at += second) {
            EXPECT_GT(audiotest::toneAmplitude(frames, at, at + second, capture.rate(), 550), 0.2) << "at frame " << at;
        }
    }
}

TEST_F(AudioPlayerTest, ALongClipStopsAtOnceAndAtDoubleRateTakesHalfTheTime)
{
    struct Case {
        const char* name;
        bool stopEarly;
        float rate;
        double seconds;
    };
    // The stopped case's seconds go unused, since it is only checked to be under one second. The
    // double-rate case expects the six-second clip in three.
    const Case cases[] = {{"stopped after it began", true, 1.0f, 0.0}, {"double rate", false, 2.0f, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = load("tone550-stream-stereo.mp3");
        ASSERT_NE(player, nullptr);
        player->setRate(c.rate);
        player->setEnableRate(true);
        const std::size_t from = capture.mark();
        ASSERT_TRUE(player->play());
        if (c.stopEarly) {
            ASSERT_TRUE(testsupport::pumpUntil(
                [&] { return !audiotest::findBursts(capture.frames(), from, capture.mark(), capture.rate()).empty(); },
                10s));
            player->stop();
            EXPECT_FALSE(player->isPlaying());
        } else {
            EXPECT_TRUE(testsupport::pumpUntil([&] { return !player->isPlaying(); }, 10s));
        }
        const auto bursts = capture.waitForBursts(from, 1);
        ASSERT_EQ(bursts.size(), 1u);
        if (c.stopEarly) {
            EXPECT_LT(seconds(bursts.front()), 1.0);
        } else {
            EXPECT_NEAR(seconds(bursts.front()), c.seconds, 0.08 * c.seconds);
        }
    }
}

// Three copies of a clip back to back: the first copy's header gives the length of one, so the
// decoder's estimate is a third of the clip; it still plays whole, all three tones.
TEST_F(AudioPlayerTest, AClipLongerThanItsHeaderSaysPlaysWhole)
{
    std::ifstream in(fixture("tone440-mono.mp3"), std::ios::binary);
    const std::string one{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(one.empty());
    // The clip is read whole as bytes and written three times into one file in the temporary
    // folder.
    const auto path = dir.write("three.mp3", one + one + one);
    auto result = AudioPlayer::create(path);
    ASSERT_NE(result.player, nullptr) << result.error;

    const std::size_t from = capture.mark();
    ASSERT_TRUE(result.player->play());
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !result.player->isPlaying(); }, 10s));
    // Each copy must come out as its own 0.3-second burst of 440 Hz, so all three are counted and
    // checked.
    const auto bursts = capture.waitForBursts(from, 3);
    ASSERT_EQ(bursts.size(), 3u);
    for (const Burst& burst : bursts) {
        EXPECT_NEAR(seconds(burst), 0.3, 0.04);
        EXPECT_GT(audiotest::toneAmplitude(capture.frames(), burst.begin, burst.end, capture.rate(), 440), 0.2);
    }
}

// A clip is decoded once and kept; it is read again when its file's size or modification time
// changes, and not while both stay the same.
TEST_F(AudioPlayerTest, AKeptClipIsReadAgainOnlyWhenItsFileChanges)
{
    // Always writes the same path, overwriting, so each case below changes the file the kept clip
    // came from.
    const auto copy = [&](const std::string& name) {
        const auto to = dir.path() / "clip.mp3";
        std::filesystem::copy_file(fixture(name), to, std::filesystem::copy_options::overwrite_existing);
        return to;
    };
    const auto path = copy("tone440-mono.mp3");
    {
        auto first = AudioPlayer::create(path);
        ASSERT_NE(first.player, nullptr) << first.error;
    }
    // The kept file's size and access and modification times, put back on the zeroed file in the
    // second case.
    struct stat kept {};
    ASSERT_EQ(::stat(path.c_str(), &kept), 0);

    struct Case {
        const char* name;
        std::function<void()> change;
        double hz; ///< the tone that plays, 0 for none
        std::string error;
    };
    // The cases run in order on what the one before left, which is why the removal comes last.
    const Case cases[] =
        {
            {"unchanged", [] {}, 440, ""},
            {"same size and time, other bytes: the kept clip plays",
             [&] {
        // Zeros of the same size would not decode. Restoring both times with utimensat leaves
        // nothing the player compares changed, so the kept 440 Hz clip plays.
        dir.write("clip.mp3", std::string(static_cast<std::size_t>(kept.st_size), '\0'));
        const timespec times[2] = {kept.st_atim, kept.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
             },
             440, ""},
            {"replaced by another clip", [&] { copy("tone880-stereo.mp3"); }, 880, ""},
            {"removed", [&] { std::filesystem::remove(path); }, 0,
             "cannot open " + path.string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const auto result = AudioPlayer::create(path);
        EXPECT_EQ(result.error, c.error);
        if (c.hz == 0) {
            EXPECT_EQ(result.player, nullptr);
            continue;
        }
        ASSERT_NE(result.player, nullptr);
        const Burst burst = playToEnd(*result.player);
        EXPECT_GT(audiotest::toneAmplitude(capture.frames(), burst.begin, burst.end, capture.rate(), c.hz), 0.2);
    }
}

} // namespace
