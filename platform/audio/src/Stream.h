#pragma once

#include "Mp3Decoder.h"
#include "platform/audio/AudioPlayer.h"

#include <AL/al.h>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace audio {

namespace detail {

// A stream keeps this many buffers of kChunkSeconds queued: a second ahead of the mixer.
constexpr int kStreamBuffers = 4;
constexpr double kChunkSeconds = 0.25;

} // namespace detail

/// A clip decoded a chunk at a time into buffers queued on the player's source. The worker
/// keeps the queue full; play() starts it over. Lock `mutex` before the output's.
struct AudioPlayer::Stream {
    std::mutex mutex;
    std::unique_ptr<detail::Decoder> decoder;
    std::array<ALuint, detail::kStreamBuffers> buffers{};
    std::vector<ALuint> free; // buffers not queued
    std::vector<std::int16_t> scratch;
    bool decoderEnded = false;
    // Guarded by the output's mutex:
    ALuint source = 0;   // 0 once the player is gone
    bool wanted = false; // play() called and no stop() since
    bool fedAll = false; // the whole clip has been queued
};

namespace detail {

using Stream = AudioPlayer::Stream;

// Caller holds the stream's mutex, not the output's. Decodes into every free buffer and queues
// it; restarts a source that ran dry while it should play. False once the player is gone.
bool feed(Stream& s);

} // namespace detail

} // namespace audio
