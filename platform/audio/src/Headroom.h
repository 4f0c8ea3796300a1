#pragma once

#include "platform/audio/AudioPlayer.h"

#include <AL/al.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

// Overlapping clips are mixed by OpenAL Soft without its output limiter (it costs most of the
// mixer's instructions, one clip or many), so nothing would stop their sum passing full scale.
// Instead each source's gain is set when a clip starts: from the decoded clips' loudness over
// time and where each sounding clip stands, the new clip starts at, and the sounding ones louder
// than it are brought down to, the highest common level (a share of each one's own volume) at
// which their sum stays below full scale on any output channel until they end. How much of a clip
// one channel carries depends on the output's layout; where the device cannot tell it, the whole
// clip is taken to reach one channel (as on a mono output, which adds a stereo clip's channels).
// A lone clip keeps its level unless it alone would pass full scale, and a gain never rises while
// its clip sounds. A stream that ran dry still sounds: it goes on once more has been decoded.
namespace audio::detail {

// The sum of one frame's channel magnitudes; its loudest channel raises `channelMost`.
inline int frameLoudness(const std::int16_t* frame, std::size_t width, int& channelMost)
{
    int sum = 0;
    for (std::size_t c = 0; c < width; ++c) {
        const int magnitude = std::abs(int(frame[c]));
        channelMost = std::max(channelMost, magnitude);
        sum += magnitude;
    }
    return sum;
}

/// How loud each stretch of a decoded clip is, in 0..1 of full scale.
struct Envelope {
    static constexpr std::size_t kBlockFrames = 256;
    static constexpr std::size_t kOnsetStep = 4;
    struct Series {
        std::vector<float> peaks; // one for every kBlockFrames frames
        std::vector<float> onset; // the loudest up to each kOnsetStep frames, over the first block
    };
    Series channel; // the loudest sample of any one channel
    Series whole;   // the loudest sum of the channels' magnitudes: all of the clip on one channel
    std::size_t frames = 0;
    long rate = 0;

    static Envelope of(const std::vector<std::int16_t>& samples, int channels, long rate);
};

// Caller holds the output's mutex, with its context open, for each of these.

/// Registers a new source: a decoded clip's, with its envelope, or a stream's (no envelope: its
/// loudness is known only as far as it has been decoded, from its chunks' peaks; past that it
/// counts as full scale). A stream sounds, stopped or not, while it is wanted and not fed to its
/// end: one that ran dry is restarted by the worker.
void addVoice(ALuint source, std::shared_ptr<const Envelope> envelope, int channels,
              const AudioPlayer::Stream* stream = nullptr);
void removeVoice(ALuint source);
/// The player's own volume, 0..1. While the clip sounds it can only lower the gain: the headroom
/// given to the other clips stays theirs; a louder volume is heard from the next start.
void setVoiceVolume(ALuint source, float volume);
enum class Start {
    Fresh,  // from the clip's beginning, at the player's volume
    Resume, // a stream that ran dry goes on: its gain may only fall
};

/// Just before the source starts: its gain, and the lowered gains of the sources sounding, so
/// that the mix stays below full scale.
void startVoice(ALuint source, Start start = Start::Fresh);

} // namespace audio::detail
