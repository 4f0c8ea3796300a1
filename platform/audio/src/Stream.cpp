/*
 * Refills a streaming player's OpenAL queue. It takes the output lock briefly to reclaim processed
 * buffers, then decodes each chunk without that lock and takes it again only to upload and queue
 * the chunk. After every wait for the lock it checks again that the source and context still
 * exist. At the end it restarts a source that ran dry while it should still play, then records
 * whether the whole clip has been queued.
 */
#include "Stream.h"

#include "Output.h"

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
        // Each finished buffer is taken off the source and goes back to `free` for refilling.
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
        // Nothing was decoded, so there is nothing to queue.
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
        // The buffer stays in `free` when queueing failed, so a later pass uses it again.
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
            // It ran dry; the rest has been queued since.
            resume(out);
            alSourcePlay(s.source);
        }
        alGetError();
    }
    // Once this is true, the worker stops picking this stream to feed.
    s.fedAll = s.decoderEnded;
    return true;
}

} // namespace audio::detail
