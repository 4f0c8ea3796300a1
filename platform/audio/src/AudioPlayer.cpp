/*
 * Each player is made by create(), which stats the file and either reuses a decoded Sound from the
 * cache (keyed by path, size and modification time) or decodes it. A clip of up to about five
 * seconds goes whole into one OpenAL buffer and is cached, while a longer one becomes a Stream:
 * only its first chunk is queued here, and the worker refills it through feed(). Every OpenAL call
 * runs under the output mutex. Where a stream is involved, its mutex is taken first and the output
 * mutex second (play(), the destructor). create() registers the player in out.players,
 * out.sources, the voices and out.streams, and the destructor undoes each of these.
 */
#include "platform/audio/AudioPlayer.h"

#include "Headroom.h"
#include "Mp3Decoder.h"
#include "Output.h"
#include "SoundCache.h"
#include "Stream.h"
#include "platform/foundation/Printable.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace audio {

namespace {

using detail::alErrorText;
using detail::cache;
using detail::Decoder;
using detail::ensureOpen;
using detail::Envelope;
using detail::feed;
using detail::FileKey;
using detail::framesOf;
using detail::kChunkSeconds;
using detail::kStreamBuffers;
using detail::Output;
using detail::output;
using detail::resume;
using detail::SteadyClock;

// Clips longer than this are streamed rather than decoded whole.
constexpr double kStreamAboveSeconds = 5.0;

} // namespace

CreateResult AudioPlayer::create(const std::filesystem::path& file)
{
    CreateResult result;
    const std::string path = file.string();
    const std::string name = foundation::printable(path); // as the messages show it

    struct stat info {};
    // A missing or unreadable file fails here, before any decoder or device is touched, with the
    // system's reason.
    if (::stat(path.c_str(), &info) != 0) {
        result.error = "cannot open " + name + ": " + std::strerror(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        // A FIFO or device would block or never end; refused in the words the sensor recordings use.
        result.error =
            "cannot open " + name + ": " + (S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file");
        return result;
    }
    // The modification time in nanoseconds: tv_sec 10 and tv_nsec 5 give 10'000'000'005. Rewriting
    // the file changes the size or this time, so the cache then misses and the new contents are
    // decoded.
    const FileKey key{path, info.st_size,
                      std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + std::int64_t(info.st_mtim.tv_nsec)};

    // Made before the lock is taken: a player given up below is released after the lock is let go.
    std::shared_ptr<AudioPlayer> player(new AudioPlayer);
    player->name = name;
    // A cache hit skips decoding entirely and reuses the shared buffer and envelope.
    std::shared_ptr<Sound> sound = cache().find(key);
    std::shared_ptr<Stream> stream;
    std::vector<std::int16_t> samples;
    auto decoderOwner = std::make_unique<Decoder>();
    Decoder& decoder = *decoderOwner;
    if (!sound) {
        if (!decoder.open(path, result.error)) {
            return result;
        }
        // Decode whole what is (or turns out, when the estimate is missing or wrong) short.
        const std::size_t limit = framesOf(kStreamAboveSeconds, decoder.rate);
        // A missing estimate counts as 0, so the clip is first tried as a short one.
        bool streaming = decoder.estimatedSeconds().value_or(0.0) > kStreamAboveSeconds;
        bool ended = false;
        if (!streaming) {
            // Reading one frame past the limit shows whether the clip is longer without decoding
            // all of it.
            if (!decoder.readUpTo(samples, limit + 1, ended, result.error)) {
                return result;
            }
            // Samples are interleaved, so frames are samples divided by channels. A stereo read of
            // 2 × (limit + 1) samples is limit + 1 frames, which is more than the limit, so the
            // clip is streamed after all.
            if (!ended && samples.size() / static_cast<std::size_t>(decoder.channels) > limit) {
                streaming = true;
                samples.clear();
                // The stream must start from the beginning, not where the trial read stopped.
                if (!decoder.rewind(result.error)) {
                    return result;
                }
            }
        }
        if (streaming) {
            stream = std::make_shared<Stream>();
            // The beginning is read now: it tells a clip from a file without sound, and the
            // source starts on it while the worker decodes the rest.
            if (!decoder.read(stream->scratch, framesOf(kChunkSeconds, decoder.rate), ended, result.error)) {
                return result;
            }
            // A file that ends inside its first chunk needs no more feeding. fedAll takes this
            // value below.
            stream->decoderEnded = ended;
            samples.swap(stream->scratch);
        }
        // Both paths land here: a whole decode or a first chunk with nothing in it means no sound.
        if (samples.empty()) {
            result.error = "cannot decode " + name + ": no audio data";
            return result;
        }
    }

    // How loud the clip is along its length, for the gains of overlapping clips; outside the lock.
    std::shared_ptr<const Envelope> envelope;
    // Only a newly decoded whole clip needs an envelope. A cached sound carries its own, and a
    // stream passes none to addVoice.
    if (!sound && !stream) {
        envelope = std::make_shared<const Envelope>(Envelope::of(samples, decoder.channels, decoder.rate));
    }

    Output& out = output();
    std::unique_lock lock(out.mutex);
    // This may wait for an opening started by openOutputAhead(), and it fails when no device can
    // be had.
    if (!ensureOpen(out, lock, result.error)) {
        return result;
    }
    // Pending errors are cleared so the checks below see only the calls made here.
    alGetError();
    if (!sound && !stream) {
        auto fresh = std::make_shared<Sound>();
        alGenBuffers(1, &fresh->buffer);
        if (ALenum code = alGetError(); code != AL_NO_ERROR) {
            // Zeroed so the Sound's release does not delete a buffer name that was never made.
            fresh->buffer = 0;
            result.error = "cannot load " + name + ": " + alErrorText(code);
            lock.unlock(); // the sound's release takes the lock
            return result;
        }
        fresh->bytes = samples.size() * sizeof(std::int16_t);
        fresh->channels = decoder.channels;
        fresh->envelope = std::move(envelope);
        alBufferData(fresh->buffer, decoder.format(), samples.data(), static_cast<ALsizei>(fresh->bytes),
                     static_cast<ALsizei>(decoder.rate));
        if (ALenum code = alGetError(); code != AL_NO_ERROR) {
            result.error = "cannot load " + name + ": " + alErrorText(code);
            lock.unlock();
            return result;
        }
        sound = std::move(fresh);
        // The cache is filled outside the lock. The device may have closed meanwhile, hence the
        // second ensureOpen.
        lock.unlock();
        cache().insert(key, sound);
        samples = {};
        lock.lock();
        if (!ensureOpen(out, lock, result.error)) {
            lock.unlock();
            return result;
        }
    }
    const int channels = sound ? sound->channels : decoder.channels;
    if (stream) {
        // The stream now owns the decoder, positioned after the first chunk, so the worker goes on
        // from there.
        stream->decoder = std::move(decoderOwner);
        alGenBuffers(kStreamBuffers, stream->buffers.data());
        if (ALenum code = alGetError(); code != AL_NO_ERROR) {
            // Zeroed names are skipped by the destructor's deletion loop.
            stream->buffers.fill(0);
            result.error = "cannot load " + name + ": " + alErrorText(code);
            return result;
        }
    }
    ++out.players; // from here on the destructor releases what exists
    player->sound = sound;
    player->stream = stream;
    alGenSources(1, &player->source);
    if (ALenum code = alGetError(); code != AL_NO_ERROR) {
        // A zero source tells the destructor there is nothing to stop or delete.
        player->source = 0;
        result.error = "cannot play " + name + ": " + alErrorText(code);
        lock.unlock();
        return result;
    }
    out.sources.push_back(player->source);
    // Registered as a voice so its gain joins the headroom computation for overlapping clips.
    detail::addVoice(player->source, sound ? sound->envelope : nullptr, channels, stream.get());
    // Relative at the origin: the clip is heard with no distance attenuation or panning.
    alSourcei(player->source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(player->source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    if (sound) {
        alSourcei(player->source, AL_BUFFER, static_cast<ALint>(sound->buffer));
    } else {
        stream->source = player->source;
        // All buffers but the last go to the worker's free list. The last one carries the first
        // chunk, queued at once.
        stream->free.assign(stream->buffers.begin(), stream->buffers.end() - 1);
        const ALuint first = stream->buffers.back();
        alBufferData(first, decoder.format(), samples.data(),
                     static_cast<ALsizei>(samples.size() * sizeof(std::int16_t)), static_cast<ALsizei>(decoder.rate));
        alSourceQueueBuffers(player->source, 1, &first);
        stream->rate = decoder.rate;
        detail::noteChunk(*stream, first, samples, decoder.channels);
        stream->fedAll = stream->decoderEnded;
        out.streams.push_back(stream);
    }
    // One check covers every OpenAL call since the previous one.
    if (ALenum code = alGetError(); code != AL_NO_ERROR) {
        result.error = "cannot play " + name + ": " + alErrorText(code);
        lock.unlock();
        return result;
    }
    lock.unlock();
    result.player = std::move(player);
    return result;
}

void AudioPlayer::openOutputAhead() { detail::openAhead(output()); }

// The stream mutex is taken before the output mutex, in the same order as play(), so the two never
// deadlock.
AudioPlayer::~AudioPlayer()
{
    Output& out = output();
    std::unique_lock<std::mutex> streamGuard;
    if (stream) {
        streamGuard = std::unique_lock(stream->mutex); // waits for the worker to be done with it
    }
    {
        std::lock_guard guard(out.mutex);
        if (sound || stream) {
            // The count was raised only once sound or stream was set, so it is lowered under the
            // same condition.
            --out.players;
        }
        if (stream) {
            stream->source = 0;
            std::erase(out.streams, stream);
        }
        std::erase(out.sources, source);
        detail::removeVoice(source);
        if (out.context != nullptr) { // without it, the device is gone and its sources with it
            // A zero source means creation failed before alGenSources succeeded.
            if (source != 0) {
                alSourceStop(source);
                alSourcei(source, AL_BUFFER, 0);
                alDeleteSources(1, &source);
            }
            if (stream) {
                for (ALuint buffer : stream->buffers) {
                    if (buffer != 0) {
                        alDeleteBuffers(1, &buffer);
                    }
                }
            }
            // Errors from the release are not left for the next caller to find.
            alGetError();
        }
        out.kick = true; // the worker may be waiting for this clip's end
        out.wake.notify_all();
    }
    // The sound is let go here, after the lock: the last holder deletes its buffer under it.
}

bool AudioPlayer::prepareToPlay()
{
    Output& out = output();
    std::lock_guard guard(out.mutex);
    // Only the device's state is checked; the clip itself was loaded by create().
    if (out.context == nullptr) {
        lastFailure = "cannot play " + name + ": the sound device is closed";
        return false;
    }
    return true;
}

void AudioPlayer::setVolume(float volume)
{
    // NaN is dropped and anything else is clamped to 0–1. While the device is closed, the call
    // changes nothing.
    if (std::isnan(volume)) {
        return;
    }
    Output& out = output();
    std::lock_guard guard(out.mutex);
    if (out.context != nullptr) {
        detail::setVoiceVolume(source, std::clamp(volume, 0.0f, 1.0f));
    }
}

void AudioPlayer::setRate(float factor)
{
    // The first test also rejects NaN; infinity is rejected by the second. The rate is stored even
    // while the device is closed.
    if (!(factor > 0.0f) || !std::isfinite(factor)) {
        return;
    }
    Output& out = output();
    std::lock_guard guard(out.mutex);
    rate = factor;
    applyPitch();
}

void AudioPlayer::setEnableRate(bool enable)
{
    Output& out = output();
    std::lock_guard guard(out.mutex);
    rateEnabled = enable;
    applyPitch();
}

// Caller holds the output mutex.
void AudioPlayer::applyPitch()
{
    // With rate changes off the pitch is 1, but the stored rate stays for when they are switched
    // on again.
    if (output().context != nullptr) {
        alSourcef(source, AL_PITCH, rateEnabled ? rate : 1.0f);
    }
}

bool AudioPlayer::play()
{
    Output& out = output();
    // A fresh stream's queue already holds its beginning, so only later plays rewind.
    if (stream && !fresh) {
        // Start over: drop the queue and decode the beginning again.
        std::lock_guard streamGuard(stream->mutex);
        {
            std::lock_guard guard(out.mutex);
            if (out.context == nullptr) {
                lastFailure = "cannot play " + name + ": the sound device is closed";
                return false;
            }
            // With wanted off the worker stops feeding. Clearing AL_BUFFER unqueues every buffer,
            // so all return to the free list.
            stream->wanted = false;
            stream->fedAll = false;
            alSourceStop(source);
            alSourcei(source, AL_BUFFER, 0);
            alGetError();
            stream->free.assign(stream->buffers.begin(), stream->buffers.end());
        }
        std::string error;
        if (!stream->decoder->rewind(error)) {
            lastFailure = "cannot play " + name + ": " + error.substr(error.find(": ") + 2);
            return false;
        }
        stream->decoderEnded = false;
        // The queue is refilled while the stream mutex is still held, so the worker cannot
        // interleave.
        feed(*stream);
    }
    // Cleared before the checks below, so a failed play still counts as the first one.
    fresh = false;
    std::lock_guard guard(out.mutex);
    if (out.context == nullptr) {
        lastFailure = "cannot play " + name + ": the sound device is closed";
        return false;
    }
    // Starts as true, so the device counts as connected if the query leaves it unwritten.
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(out.device, ALC_CONNECTED, 1, &connected);
    if (connected != ALC_TRUE) {
        lastFailure = "cannot play " + name + ": the sound device is disconnected";
        return false;
    }
    // A device paused after the last clip ended must run again before the source starts.
    resume(out);
    // The last two play times let the output wait longer before pausing while clips come in quick
    // succession.
    out.previousPlay = std::exchange(out.lastPlay, SteadyClock::now());
    alGetError();
    // The voice's gains are settled before the source starts sounding.
    detail::startVoice(source);
    alSourcePlay(source);
    if (ALenum code = alGetError(); code != AL_NO_ERROR) {
        lastFailure = "cannot play " + name + ": " + alErrorText(code);
        return false;
    }
    if (stream) {
        // Set only after a successful start, so the worker feeds only a stream that actually
        // plays.
        stream->wanted = true;
    }
    return true;
}

bool AudioPlayer::isPlaying() const
{
    Output& out = output();
    std::lock_guard guard(out.mutex);
    if (out.context == nullptr) {
        return false;
    }
    ALint state = AL_STOPPED;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    // A stream that ran dry plays on once the worker has queued more.
    return state == AL_PLAYING || (stream && stream->wanted && !stream->fedAll);
}

void AudioPlayer::stop()
{
    Output& out = output();
    std::lock_guard guard(out.mutex);
    if (stream) {
        // With wanted off, isPlaying() reports false at once and the worker stops refilling the
        // queue.
        stream->wanted = false;
    }
    if (out.context != nullptr) {
        alSourceStop(source);
    }
    // The worker may be waiting for this clip's end to pause the device.
    out.kick = true;
    out.wake.notify_all();
}

std::string AudioPlayer::failure() const { return lastFailure; }

} // namespace audio
