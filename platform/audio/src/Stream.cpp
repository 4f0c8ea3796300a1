#include "Stream.h"

#include "Headroom.h"
#include "Output.h"

#include <algorithm>
#include <string>

namespace audio::detail {

bool feed(Stream& s)
{
    Output& out = output();
    {
        std::lock_guard guard(out.mutex);
        if (s.source == 0 || out.context == nullptr) {
            return false;
        }
        ALint processed = 0;
        alGetSourcei(s.source, AL_BUFFERS_PROCESSED, &processed);
        for (; processed > 0; --processed) {
            ALuint done = 0;
            alSourceUnqueueBuffers(s.source, 1, &done);
            s.free.push_back(done);
        }
        alGetError();
    }
    while (!s.free.empty() && !s.decoderEnded) {
        s.scratch.clear();
        std::string error;
        bool ended = false;
        const bool ok = s.decoder->read(s.scratch, framesOf(kChunkSeconds, s.decoder->rate), ended, error);
        s.decoderEnded = ended || !ok; // a fault midway ends the clip there
        if (s.scratch.empty()) {
            break;
        }
        std::lock_guard guard(out.mutex);
        if (s.source == 0 || out.context == nullptr) {
            return false;
        }
        const ALuint buffer = s.free.back();
        alBufferData(buffer, s.decoder->format(), s.scratch.data(),
                     static_cast<ALsizei>(s.scratch.size() * sizeof(std::int16_t)),
                     static_cast<ALsizei>(s.decoder->rate));
        alSourceQueueBuffers(s.source, 1, &buffer);
        noteChunk(s, buffer, s.scratch, s.decoder->channels);
        if (alGetError() == AL_NO_ERROR) {
            s.free.pop_back();
        }
    }
    std::lock_guard guard(out.mutex);
    if (s.source == 0 || out.context == nullptr) {
        return false;
    }
    if (s.wanted) {
        ALint state = AL_STOPPED;
        ALint queued = 0;
        alGetSourcei(s.source, AL_SOURCE_STATE, &state);
        alGetSourcei(s.source, AL_BUFFERS_QUEUED, &queued);
        if (state != AL_PLAYING && queued > 0) {
            // It ran dry; the rest has been queued since. It goes on through the same headroom as
            // any start: clips started meanwhile counted it, and may have taken its place.
            resume(out);
            startVoice(s.source, Start::Resume);
            alSourcePlay(s.source);
        }
        alGetError();
    }
    s.fedAll = s.decoderEnded;
    return true;
}

void noteChunk(Stream& s, ALuint buffer, const std::vector<std::int16_t>& samples, int channels)
{
    const auto slot = std::size_t(std::find(s.buffers.begin(), s.buffers.end(), buffer) - s.buffers.begin());
    if (slot >= s.buffers.size()) {
        return;
    }
    const std::size_t width = std::size_t(std::max(channels, 1));
    int channelMost = 0;
    int wholeMost = 0;
    for (std::size_t at = 0; at + width <= samples.size(); at += width) {
        wholeMost = std::max(wholeMost, frameLoudness(&samples[at], width, channelMost));
    }
    s.channelPeaks[slot] = float(channelMost) / 32768.0f;
    s.wholePeaks[slot] = float(wholeMost) / 32768.0f;
}

} // namespace audio::detail
