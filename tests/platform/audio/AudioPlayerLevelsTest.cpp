// What a user hears of lone and overlapping clips, against OpenAL Soft's wave backend as the
// application configures its output: prepareOutput()'s configuration over a user's own that names
// the output layout OUTPUT_LAYOUT (none when it is empty) and adds USERS_SETTINGS. Written as
// 32-bit float, so that a mix past full scale shows as such. Every start of overlapping clips is
// heard, a lone clip plays at its file's level, and no sample of any output channel passes full
// scale: for decoded clips, for streams whose loud part comes late, and for a stream that runs dry
// and goes on beside others.
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/OutputSetup.h"

#include "WaveCapture.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mpg123.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The stream's decoder, held on the output's worker thread while the gate is shut: the seam at
// which a stream is made to run dry, as a slow disk or a busy machine would.
struct DecodeGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool shut = false;
    int held = 0; // reads waiting
    std::thread::id main = std::this_thread::get_id();

    void pass()
    {
        if (std::this_thread::get_id() == main) {
            return;
        }
        std::unique_lock lock(mutex);
        ++held;
        changed.notify_all();
        changed.wait(lock, [&] { return !shut; });
        --held;
    }
    void setShut(bool value)
    {
        {
            std::lock_guard guard(mutex);
            shut = value;
        }
        changed.notify_all();
    }
    bool holding()
    {
        std::lock_guard guard(mutex);
        return held > 0;
    }
};

DecodeGate& gate()
{
    static DecodeGate shared;
    return shared;
}

} // namespace

// Every read of the player's decoder comes through here on its way to libmpg123.
extern "C" int mpg123_read(mpg123_handle* handle, void* out, size_t size, size_t* done)
{
    using Read = int (*)(mpg123_handle*, void*, size_t, size_t*);
    static const auto real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "mpg123_read"));
    gate().pass();
    return real(handle, out, size, done);
}

namespace {

using audio::AudioPlayer;
using audiotest::WaveCapture;
using namespace std::chrono_literals;

// The limiter's gain is worked out in float: its ceiling is full scale to within one float step.
const float kFullScale = std::nextafter(1.0f, 2.0f);

// The most one output channel carries of a lone centred mono clip at full gain, measured on
// OpenAL Soft 1.19 (its panning): what "plays at its file's level" comes out as for a mono file.
const std::map<std::string, float> kMonoReach = {{"stereo", 0.596f}, {"", 0.596f},          {"mono", 1.0f},
                                                 {"quad", 0.707f},   {"surround51", 0.52f}, {"surround71", 0.675f}};

// Two speakers, named or (as OpenAL Soft opens the wave writer when none is named) not: a stereo
// file's channels reach them as they are.
const bool kTwoSpeakers = std::string(OUTPUT_LAYOUT).empty() || std::string(OUTPUT_LAYOUT) == "stereo";

// About -0.5 dBFS after encoding.
constexpr float kLoud = 0.944f;

/// The loudest sample of any channel of an MP3, decoded as the player decodes it.
float filePeak(const std::filesystem::path& file)
{
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    float most = 0.0f;
    if (handle != nullptr && mpg123_open(handle, file.c_str()) == MPG123_OK) {
        std::vector<short> samples(4096);
        std::size_t got = 0;
        int status = MPG123_OK;
        while (status == MPG123_OK || status == MPG123_NEW_FORMAT) {
            status = mpg123_read(handle, samples.data(), samples.size() * sizeof(short), &got);
            for (std::size_t i = 0; i < got / sizeof(short); ++i) {
                most = std::max(most, std::fabs(float(samples[i]) / 32768.0f));
            }
        }
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return most;
}

/// The capture, configured before any device opens: the user's settings, then the application's.
WaveCapture& configuredCapture()
{
    static WaveCapture& capture = []() -> WaveCapture& {
        audiotest::WaveFormat format;
        format.channels = OUTPUT_LAYOUT;
        format.sampleType = "float32";
        format.asUsersOwn = true;
        format.moreSettings = USERS_SETTINGS;
        WaveCapture& made = WaveCapture::instance(format);
        static testsupport::TempDir cache; // where the application writes its own configuration
        ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
        EXPECT_EQ(audio::prepareOutput().warning, "");
        return made;
    }();
    return capture;
}

class LevelsTest : public ::testing::Test {
protected:
    WaveCapture& capture = configuredCapture();

    static void SetUpTestSuite()
    {
        folder = new testsupport::TempDir;
        // sox's commands for a clip's sound, then encoded as the packs' clips are.
        const auto make = [](const std::string& name, const std::string& sound) -> std::filesystem::path {
            const std::string wav = (folder->path() / (name + ".wav")).string();
            const std::string mp3 = (folder->path() / (name + ".mp3")).string();
            const std::string command = "cd '" + folder->path().string() + "' && " + sound +
                                        " && lame --quiet -b 192 '" + wav + "' '" + mp3 + "' && rm -f *.wav";
            EXPECT_EQ(std::system(command.c_str()), 0) << "sox and lame make the test's clips: " << sound;
            return mp3;
        };
        // A tone written to `wav`, then `effects`.
        const auto tone = [](const std::string& wav, int channels, double seconds, int hz, const std::string& effects) {
            return "sox -n -r 44100 -b 16 -c " + std::to_string(channels) + " " + wav + " synth " +
                   std::to_string(seconds) + " sine " + std::to_string(hz) + " " + effects;
        };
        const auto loudTone = [&](const std::string& name, int channels, double seconds, int hz) {
            return make(name, tone(name + ".wav", channels, seconds, hz,
                                   "fade 0.01 " + std::to_string(seconds) + " 0.01 norm -0.05"));
        };
        for (int i = 0; i < 8; ++i) {
            clips.push_back(loudTone("loud" + std::to_string(i), i % 4 == 3 ? 2 : 1, 1.5, 300 + 70 * i));
        }
        // Music-like sound (pink noise, the same on both channels) at -0.45 dBFS, 3 s, with a
        // 1 kHz tone under its first 250 ms by which each start of it can be told in the mix.
        threeStarts = make("three", "sox -R -n -r 44100 -b 16 -c 2 noise.wav synth 3 pinknoise && "
                                    "sox -n -r 44100 -b 16 -c 2 marker.wav synth 0.25 sine 1000 vol 0.15 pad 0 2.75 && "
                                    "sox -m noise.wav marker.wav three.wav norm -0.45");
        lone = make("lone", "sox -R -n -r 44100 -b 16 -c 2 lone.wav synth 2 pinknoise norm -1");
        loneStream = make("loneStream", "sox -R -n -r 44100 -b 16 -c 2 loneStream.wav synth 6 pinknoise norm -10");
        // Six seconds (streamed): a quiet first second, then a tone at -0.5 dBFS.
        for (const int hz : {300, 440}) {
            const std::string name = "late" + std::to_string(hz);
            lateLoud.push_back(make(name, tone("quiet.wav", 2, 1, hz, "vol 0.03") + " && " +
                                              tone("loud.wav", 2, 5, hz, "norm -0.5") + " && sox quiet.wav loud.wav " +
                                              name + ".wav"));
        }
        held = make("held", tone("held.wav", 2, 5, 330, "norm -6"));
        stream = loudTone("stream", 1, 6.0, 250);
    }
    static void TearDownTestSuite()
    {
        delete folder;
        clips.clear();
        lateLoud.clear();
    }

    static inline testsupport::TempDir* folder = nullptr;
    static inline std::vector<std::filesystem::path> clips; // loud tones, 1.5 s: mono, and stereo every fourth
    static inline std::filesystem::path threeStarts;
    static inline std::filesystem::path lone;
    static inline std::filesystem::path loneStream;
    static inline std::vector<std::filesystem::path> lateLoud;
    static inline std::filesystem::path held;
    static inline std::filesystem::path stream;

    std::shared_ptr<AudioPlayer> start(const std::filesystem::path& file, float volume = 1.0f)
    {
        auto result = AudioPlayer::create(file);
        EXPECT_NE(result.player, nullptr) << result.error;
        if (result.player) {
            result.player->setVolume(volume);
            EXPECT_TRUE(result.player->play()) << result.player->failure();
        }
        return result.player;
    }

    /// Waits until `duration` more of the output has been written.
    void await(std::chrono::milliseconds duration)
    {
        const std::size_t from = capture.mark();
        ASSERT_TRUE(capture.waitForOutput(from, duration));
    }

    void awaitEnd(const std::vector<std::shared_ptr<AudioPlayer>>& players)
    {
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] { return std::none_of(players.begin(), players.end(), [](const auto& p) { return p->isPlaying(); }); },
            15s));
        await(50ms); // the last update mixed reaches the file
    }

    float peak(std::size_t from, std::size_t to) const
    {
        const auto& loudest = capture.loudest();
        return *std::max_element(loudest.begin() + std::ptrdiff_t(from), loudest.begin() + std::ptrdiff_t(to));
    }

    /// The amplitude of `hz` in the output from `begin` to `end` after frame `at`.
    double tone(std::size_t at, std::chrono::milliseconds begin, std::chrono::milliseconds end, double hz) const
    {
        return audiotest::toneAmplitude(capture.frames(), at + capture.framesFor(begin), at + capture.framesFor(end),
                                        capture.rate(), hz);
    }

    /// The loudest sample of the first `span` of `file` played alone at `volume`.
    float lonePeak(const std::filesystem::path& file, float volume, std::chrono::milliseconds span)
    {
        const std::size_t from = capture.mark();
        auto player = start(file, volume);
        EXPECT_NE(player, nullptr);
        if (!player) {
            return 0.0f;
        }
        EXPECT_TRUE(capture.waitForOutput(from, span + 100ms));
        player->stop();
        return peak(from, from + capture.framesFor(span));
    }
};

// The executable's suite is named after its configuration, so that ctest tells them apart.
class LEVELS_SUITE : public LevelsTest {};

TEST_F(LEVELS_SUITE, ALoneClipPlaysAtItsFilesLevel)
{
    struct Case {
        const char* name;
        const std::filesystem::path& file;
        std::chrono::milliseconds span; // how much of it is played
    };
    const Case cases[] = {
        {"a 2 s stereo clip made at -1 dBFS", lone, 2100ms},
        {"a 6 s stereo clip made at -10 dBFS, streamed", loneStream, 2300ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What the layout makes of the file's channels at a quarter of its volume, four times over:
        // its level there, unless that passes full scale.
        const float quarter = lonePeak(c.file, 0.25f, c.span);
        const float full = lonePeak(c.file, 1.0f, c.span);
        const float expected = std::min(1.0f, 4.0f * quarter);
        ASSERT_GT(quarter, 0.01f);
        EXPECT_NEAR(full, expected, 0.05f * expected) << "alone, it plays at its level on " << OUTPUT_LAYOUT;
        EXPECT_LE(full, kFullScale);
        if (kTwoSpeakers) {
            EXPECT_NEAR(full, filePeak(c.file), 0.05f * filePeak(c.file)) << "the file's own peak";
        }
    }
}

TEST_F(LEVELS_SUITE, LoudOverlappingClipsStayWithinFullScaleOnEveryChannel)
{
    struct Case {
        const char* name;
        int clips;
    };
    const Case cases[] = {{"one clip", 1}, {"two clips", 2}, {"sixteen clips", 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t from = capture.mark();
        std::vector<std::shared_ptr<AudioPlayer>> players;
        for (int i = 0; i < c.clips; ++i) {
            players.push_back(start(clips[std::size_t(i) % clips.size()]));
            ASSERT_NE(players.back(), nullptr);
            await(40ms); // each starts where the others stand elsewhere in their clips
        }
        awaitEnd(players);
        const float most = peak(from, capture.mark());
        EXPECT_LE(most, kFullScale) << "the mix passed full scale on " << OUTPUT_LAYOUT;
        if (c.clips == 1) {
            EXPECT_NEAR(most, kLoud * kMonoReach.at(OUTPUT_LAYOUT), 0.03) << "a lone mono clip keeps its level";
        }
    }
}

TEST_F(LEVELS_SUITE, EachOfThreeOverlappingStartsIsHeardAndTheMixStaysWithinFullScale)
{
    const std::size_t from = capture.mark();
    std::vector<std::shared_ptr<AudioPlayer>> players;
    std::vector<std::size_t> starts;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            await(1000ms);
        }
        starts.push_back(capture.mark());
        players.push_back(start(threeStarts));
        ASSERT_NE(players.back(), nullptr);
    }
    awaitEnd(players);
    // Each start's marker over its first 250 ms (past the update that brings it in).
    const auto marker = [&](std::size_t at) { return tone(at, 30ms, 240ms, 1000.0); };
    const double alone = marker(starts[0]);
    ASSERT_GT(alone, 0.02) << "the first start is heard";
    for (std::size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(marker(starts[i]), 0.5 * alone) << "start " << i + 1 << " is hardly heard beside the others";
    }
    EXPECT_LE(peak(from, capture.mark()), kFullScale) << "the mix passed full scale on " << OUTPUT_LAYOUT;
}

TEST_F(LEVELS_SUITE, TwoLongClipsWhoseLoudPartComesLateStayWithinFullScale)
{
    for (const auto gap : {150ms, 800ms}) {
        SCOPED_TRACE(std::to_string(gap.count()) + " ms apart");
        const std::size_t from = capture.mark();
        auto first = start(lateLoud[0]);
        ASSERT_NE(first, nullptr);
        await(gap);
        auto second = start(lateLoud[1]);
        ASSERT_NE(second, nullptr);
        // Until both have sounded loud together for a second.
        await(2000ms);
        const std::size_t together = capture.mark();
        first->stop();
        second->stop();
        await(50ms);
        EXPECT_LE(peak(from, capture.mark()), kFullScale) << "the mix passed full scale on " << OUTPUT_LAYOUT;
        // Turned down only as far as their sum needs: the mix stays loud.
        EXPECT_GT(peak(together - capture.framesFor(500ms), together), 0.9f);
    }
}

TEST_F(LEVELS_SUITE, AVoiceTurnedDownForAnOverlapReturnsToItsLevelWhenItEnds)
{
    auto voice = start(held); // 330 Hz at -6 dBFS, 5 s
    ASSERT_NE(voice, nullptr);
    const std::size_t begin = capture.mark();
    await(500ms);
    const double alone = tone(begin, 100ms, 500ms, 330.0);
    ASSERT_GT(alone, 0.05);

    std::vector<std::shared_ptr<AudioPlayer>> loud = {start(clips[0]), start(clips[1])};
    const std::size_t overlap = capture.mark();
    await(600ms);
    const double during = tone(overlap, 200ms, 600ms, 330.0);
    EXPECT_LT(during, 0.9 * alone) << "not turned down while the sum needed it";

    awaitEnd(loud);
    const std::size_t after = capture.mark();
    await(2500ms);
    // The limiter lets go at once and then slowly: within 10 % in half a second, 5 % in a second or
    // two (longer the deeper it went).
    EXPECT_GT(tone(after, 200ms, 600ms, 330.0), during) << "still held down";
    EXPECT_NEAR(tone(after, 2000ms, 2500ms, 330.0) / alone, 1.0, 0.05) << "not back at its level";
    voice->stop();
}

TEST_F(LEVELS_SUITE, AStreamThatRanDryGoesOnAndTheMixStaysWithinFullScale)
{
    const std::size_t from = capture.mark();
    auto streamed = start(stream);
    ASSERT_NE(streamed, nullptr);
    struct Reopen {
        ~Reopen() { gate().setShut(false); } // before the player goes: its release waits for the worker
    } reopen;
    await(300ms);
    ASSERT_GT(peak(from, capture.mark()), 0.3f) << "the stream is heard";

    // Its decoder held, the stream plays what it has queued and stops: silence.
    gate().setShut(true);
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
        const std::size_t now = capture.mark();
        const std::size_t span = capture.framesFor(50ms);
        return gate().holding() && now > from + span && peak(now - span, now) < 1e-4f;
        },
        10s));
    EXPECT_TRUE(streamed->isPlaying()) << "a stream that ran dry still plays";

    // Loud clips start beside the stopped stream; then it goes on over them.
    std::vector<std::shared_ptr<AudioPlayer>> players;
    for (int i = 0; i < 3; ++i) {
        players.push_back(start(clips[std::size_t(i)]));
        ASSERT_NE(players.back(), nullptr);
        await(40ms);
    }
    gate().setShut(false);
    awaitEnd(players);
    await(50ms);
    ASSERT_TRUE(streamed->isPlaying());
    // The stream went on and sounds alone now.
    const std::size_t end = capture.mark();
    EXPECT_GT(peak(end - capture.framesFor(100ms), end), 0.05f) << "the stream did not go on";
    streamed->stop();
    await(50ms);
    EXPECT_LE(peak(from, capture.mark()), kFullScale) << "the mix passed full scale on " << OUTPUT_LAYOUT;
}

} // namespace
