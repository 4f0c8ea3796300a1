#pragma once

#include <AL/al.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Overlapping clips are mixed by OpenAL Soft without its output limiter (it costs most of the
// mixer's instructions, one clip or many), so nothing would stop their sum passing full scale.
// Instead each source's gain is set when a clip starts: from the decoded clips' loudness over
// time and where each sounding clip stands, the new clip starts at, and the sounding ones louder
// than it are brought down to, the highest common level (a share of each one's own volume) at
// which their sum stays below full scale until they end. A lone clip keeps its level, and a gain
// never rises while its clip sounds.
namespace audio::detail {

/// The loudest sample of each stretch of a decoded clip, over its channels, in 0..1.
struct Envelope {
    static constexpr std::size_t kBlockFrames = 256;
    static constexpr std::size_t kOnsetStep = 4;
    std::vector<float> peaks; // one for every kBlockFrames frames
    std::vector<float> onset; // the loudest up to each kOnsetStep frames, over the first block
    std::size_t frames = 0;
    long rate = 0;

    static Envelope of(const std::vector<std::int16_t>& samples, int channels, long rate);
};

// Caller holds the output's mutex, with its context open, for each of these.

/// Registers a new source: a decoded clip's, with its envelope, or a stream's (no envelope: its
/// loudness ahead is not known, so it counts as full scale all along).
void addVoice(ALuint source, std::shared_ptr<const Envelope> envelope, int channels);
void removeVoice(ALuint source);
/// The player's own volume, 0..1. While the clip sounds it can only lower the gain: the headroom
/// given to the other clips stays theirs; a louder volume is heard from the next start.
void setVoiceVolume(ALuint source, float volume);
/// Just before the source starts from its beginning: its gain, and the lowered gains of the
/// sources sounding, so that the mix stays below full scale.
void startVoice(ALuint source);

} // namespace audio::detail
