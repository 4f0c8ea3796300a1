// Loud overlapping clips against OpenAL Soft's wave backend, written as 32-bit float so that a
// mix past full scale shows as such, on the output layout this executable is built for
// (OUTPUT_LAYOUT, OpenAL Soft's name): no sample of any output channel passes full scale, for
// decoded clips and for a stream that runs dry and goes on beside them.
#include "platform/audio/AudioPlayer.h"

#include "WaveCapture.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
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

// The most one output channel carries of a lone centred mono clip at full gain, measured on
// OpenAL Soft 1.19: what "keeps its own level" comes out as.
const std::map<std::string, float> kMonoReach = {
    {"stereo", 0.596f}, {"mono", 1.0f}, {"quad", 0.707f}, {"surround71", 0.675f}};

// About -0.5 dBFS after encoding.
constexpr float kLoud = 0.944f;

class HeadroomTest : public ::testing::Test {
protected:
    WaveCapture& capture = WaveCapture::instance({OUTPUT_LAYOUT, "float32"}); // before any device opens

    // Loud tones made once: mono clips, stereo ones with both channels alike (on a mono output
    // they add up), and a stream's worth (longer than what is decoded whole).
    static void SetUpTestSuite()
    {
        folder = new testsupport::TempDir;
        const auto make = [](const std::string& name, int channels, double seconds, int hz) -> std::filesystem::path {
            const std::string wav = (folder->path() / (name + ".wav")).string();
            const std::string mp3 = (folder->path() / (name + ".mp3")).string();
            const std::string command =
                "sox -n -r 44100 -b 16 -c " + std::to_string(channels) + " '" + wav + "' synth " +
                std::to_string(seconds) + " sine " + std::to_string(hz) + " fade 0.01 " + std::to_string(seconds) +
                " 0.01 norm -0.05 && lame --quiet -b 128 '" + wav + "' '" + mp3 + "' && rm '" + wav + "'";
            EXPECT_EQ(std::system(command.c_str()), 0) << "sox and lame make the test's clips";
            return folder->path() / (name + ".mp3");
        };
        for (int i = 0; i < 8; ++i) {
            const bool stereo = i % 4 == 3;
            clips.push_back(make("loud" + std::to_string(i), stereo ? 2 : 1, 1.5, 300 + 70 * i));
        }
        stream = make("stream", 1, 6.0, 250);
    }
    static void TearDownTestSuite()
    {
        delete folder;
        clips.clear();
    }

    static inline testsupport::TempDir* folder = nullptr;
    static inline std::vector<std::filesystem::path> clips;
    static inline std::filesystem::path stream;

    std::shared_ptr<AudioPlayer> start(const std::filesystem::path& file)
    {
        auto result = AudioPlayer::create(file);
        EXPECT_NE(result.player, nullptr) << result.error;
        if (result.player) {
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

    float peak(std::size_t from, std::size_t to) const
    {
        const auto& loudest = capture.loudest();
        return *std::max_element(loudest.begin() + std::ptrdiff_t(from), loudest.begin() + std::ptrdiff_t(to));
    }
};

// The executable's suite is named after its layout, so that ctest tells the layouts apart.
class HEADROOM_SUITE : public HeadroomTest {};

struct OverlapCase {
    const char* name;
    int clips;
};

TEST_F(HEADROOM_SUITE, LoudOverlappingClipsStayBelowFullScaleOnEveryChannel)
{
    const OverlapCase cases[] = {{"one clip", 1}, {"two clips", 2}, {"sixteen clips", 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t from = capture.mark();
        std::vector<std::shared_ptr<AudioPlayer>> players;
        for (int i = 0; i < c.clips; ++i) {
            players.push_back(start(clips[std::size_t(i) % clips.size()]));
            ASSERT_NE(players.back(), nullptr);
            await(40ms); // each starts where the others stand elsewhere in their clips
        }
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] { return std::none_of(players.begin(), players.end(), [](const auto& p) { return p->isPlaying(); }); },
            15s));
        await(50ms); // the last update mixed reaches the file
        const float most = peak(from, capture.mark());
        EXPECT_LT(most, 1.0f) << "the mix passed full scale on " << OUTPUT_LAYOUT;
        if (c.clips == 1) {
            EXPECT_NEAR(most, kLoud * kMonoReach.at(OUTPUT_LAYOUT), 0.03) << "a lone clip keeps its level";
        }
    }
}

TEST_F(HEADROOM_SUITE, AStreamThatRanDryGoesOnWithinTheHeadroomOfClipsStartedMeanwhile)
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
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return std::none_of(players.begin(), players.end(), [](const auto& p) { return p->isPlaying(); }); },
        15s));
    await(100ms);
    ASSERT_TRUE(streamed->isPlaying());
    // The stream went on and sounds alone now.
    const std::size_t end = capture.mark();
    EXPECT_GT(peak(end - capture.framesFor(100ms), end), 0.05f) << "the stream did not go on";
    streamed->stop();
    await(50ms);
    EXPECT_LT(peak(from, capture.mark()), 1.0f) << "the mix passed full scale on " << OUTPUT_LAYOUT;
}

} // namespace
