#include "Headroom.h"

#include "Output.h"
#include "Stream.h"

#include <AL/alc.h>
#include <AL/alext.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace audio::detail {

namespace {

// What the sum may reach: a little below full scale, for the mixer's rounding. Over a new clip's
// first update, bounded more coarsely (in sixteenths of it), it may take the rest.
constexpr float kCeiling = 0.99f;
constexpr float kFullScale = 1.0f;
// The grid, in seconds, on which the sounding clips' loudness is added up ahead.
constexpr double kCell = 0.005;
constexpr std::size_t kMostCells = 2000;

// ALC_SOFT_output_mode (OpenAL Soft 1.22 and later): the layout the device opened with.
#ifndef ALC_OUTPUT_MODE_SOFT
#define ALC_OUTPUT_MODE_SOFT 0x19AC
#endif
#ifndef ALC_STEREO_BASIC_SOFT
#define ALC_STEREO_BASIC_SOFT 0x19AE
#endif

struct Voice {
    ALuint source = 0;
    std::shared_ptr<const Envelope> envelope; // null for a stream
    int channels = 1;
    const AudioPlayer::Stream* stream = nullptr;
    float volume = 1.0f; // the player's own
    float gain = 1.0f;   // what the source is given: volume, lowered for the clips it overlaps
};

std::vector<Voice>& voices()
{
    static auto* shared = new std::vector<Voice>; // guarded by the output's mutex
    return *shared;
}

Voice* find(ALuint source)
{
    auto& all = voices();
    const auto it = std::find_if(all.begin(), all.end(), [&](const Voice& v) { return v.source == source; });
    return it == all.end() ? nullptr : &*it;
}

// Playing or, for a stream that ran dry, about to play on: the worker restarts it.
bool isSounding(const Voice& voice)
{
    ALint state = AL_STOPPED;
    alGetSourcei(voice.source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING || (voice.stream != nullptr && voice.stream->wanted && !voice.stream->fedAll);
}

// The most one output channel carries of a clip: its loudest channel's or its whole loudness,
// times a scale. Measured on OpenAL Soft 1.19 with sine tones: on stereo speakers a centred mono
// source comes out at 0.596 on each side and a stereo source's channels go each to their own
// side; a mono output adds a stereo clip's channels; quad, 5.1 and 7.1 give a mono source 0.71,
// 0.52 and 0.68 and a stereo one with its channels alike up to 1.32 of either channel. HRTF
// filters raise them, white noise by up to 1.47 (mono) and 2.27 (stereo). OpenAL Soft 1.19 tells
// nothing of the layout but whether HRTF is on; newer versions tell it.
struct Reach {
    bool whole = true; // of the whole clip, else of its loudest channel
    float scale = 1.0f;
};

// Of a mono clip and of a stereo one, on the device's output as it stands.
std::array<Reach, 2> reachesOn(ALCdevice* device)
{
    ALCint hrtf = ALC_FALSE;
    alcGetIntegerv(device, ALC_HRTF_SOFT, 1, &hrtf);
    alcGetError(device);
    if (hrtf == ALC_TRUE) {
        return {Reach{false, 1.5f}, Reach{false, 2.5f}};
    }
    // Looking the extension up costs more than the rest of a lone clip's start: once a device.
    static ALCdevice* asked = nullptr; // guarded by the output's mutex
    static bool tellsMode = false;
    if (device != asked) {
        asked = device;
        tellsMode = alcIsExtensionPresent(device, "ALC_SOFT_output_mode") == ALC_TRUE;
    }
    ALCint mode = 0;
    if (tellsMode) {
        alcGetIntegerv(device, ALC_OUTPUT_MODE_SOFT, 1, &mode);
        alcGetError(device);
    }
    if (mode == ALC_STEREO_BASIC_SOFT) {
        return {Reach{false, 0.6f}, Reach{false, 1.0f}};
    }
    return {Reach{true, 1.0f}, Reach{true, 1.0f}};
}

// A voice as the plan sees it: where it stands in its clip and how fast it moves.
struct Track {
    const Envelope* envelope = nullptr; // null for a stream
    const Envelope::Series* series = nullptr;
    float level = 0.0f; // volume x channel scale
    // A stream: what it has queued is known for so many seconds ahead; past it, its channels may
    // each be at full scale. One that ran dry is silent until the worker restarts it.
    float knownPeak = 0.0f;
    float unknownPeak = 1.0f;
    double knownSeconds = 0.0;
    bool dry = false;
    double frame = 0.0; // the clip's frame the mixer is at
    double step = 0.0;  // the clip's frames per second of output

    // The loudest it can be on one output channel from `from` to `to` seconds ahead.
    float peak(double from, double to) const
    {
        if (envelope == nullptr) {
            if (dry) {
                return unknownPeak * level; // it may restart at any moment
            }
            return (to <= knownSeconds ? knownPeak : std::max(knownPeak, unknownPeak)) * level;
        }
        const double first = frame + from * step;
        const double last = frame + to * step;
        const std::vector<float>& peaks = series->peaks;
        if (last < 0.0 || first >= double(envelope->frames) || peaks.empty()) {
            return 0.0f;
        }
        const std::size_t a = std::size_t(std::max(first, 0.0)) / Envelope::kBlockFrames;
        const std::size_t b = std::min(std::size_t(last) / Envelope::kBlockFrames, peaks.size() - 1);
        float most = 0.0f;
        for (std::size_t i = a; i <= b; ++i) {
            most = std::max(most, peaks[i]);
        }
        return most * level;
    }

    // The loudest it can be from its beginning to `seconds` into it.
    float onsetPeak(double seconds) const
    {
        if (envelope == nullptr) {
            return peak(0.0, seconds);
        }
        const double last = seconds * step;
        const auto steps = std::size_t(std::ceil(last / double(Envelope::kOnsetStep)));
        if (steps == 0 || steps > series->onset.size()) {
            return peak(0.0, seconds);
        }
        return series->onset[steps - 1] * level;
    }

    // Seconds until the clip's end; 0 for a stream.
    double left() const
    {
        return envelope != nullptr && step > 0.0 ? std::max(0.0, double(envelope->frames) - frame) / step : 0.0;
    }
};

// `starting`: the voice is about to start, from its beginning or, a stream, where it ran dry.
Track trackOf(const Voice& voice, const std::array<Reach, 2>& reaches, float volume, double frame, bool starting)
{
    Track track;
    const Reach& reach = reaches[voice.channels == 1 ? 0 : 1];
    track.envelope = voice.envelope.get();
    if (track.envelope != nullptr) {
        track.series = reach.whole ? &track.envelope->whole : &track.envelope->channel;
    }
    track.level = volume * reach.scale;
    track.frame = frame;
    ALfloat pitch = 1.0f;
    alGetSourcef(voice.source, AL_PITCH, &pitch);
    track.step = voice.envelope ? double(voice.envelope->rate) * double(std::max(pitch, 0.0f)) : 0.0;
    if (const AudioPlayer::Stream* stream = voice.stream) {
        const auto& peaks = reach.whole ? stream->wholePeaks : stream->channelPeaks;
        track.knownPeak = *std::max_element(peaks.begin(), peaks.end()); // lately played ones too
        track.unknownPeak = reach.whole ? float(std::max(voice.channels, 1)) : 1.0f;
        ALint state = AL_STOPPED;
        ALint queued = 0;
        alGetSourcei(voice.source, AL_SOURCE_STATE, &state);
        alGetSourcei(voice.source, AL_BUFFERS_QUEUED, &queued);
        track.dry = !starting && state != AL_PLAYING;
        // The offset counts from the first buffer still queued. Every chunk but the last is whole,
        // and after the last the stream is silent.
        const double ahead = double(queued) * double(framesOf(kChunkSeconds, stream->rate)) - frame;
        const double rate = double(stream->rate) * double(std::max(pitch, 0.0f));
        if (ahead > 0.0 && rate > 0.0) {
            track.knownSeconds = ahead / rate;
        }
    }
    return track;
}

} // namespace

Envelope Envelope::of(const std::vector<std::int16_t>& samples, int channels, long rate)
{
    Envelope envelope;
    envelope.rate = rate;
    const std::size_t width = std::size_t(std::max(channels, 1));
    envelope.frames = samples.size() / width;
    const std::size_t blocks = (envelope.frames + kBlockFrames - 1) / kBlockFrames;
    envelope.channel.peaks.reserve(blocks);
    envelope.whole.peaks.reserve(blocks);
    // Block by block, without a test a frame: this runs over every sample of every clip decoded.
    for (std::size_t begin = 0; begin < envelope.frames; begin += kBlockFrames) {
        const std::size_t end = std::min(begin + kBlockFrames, envelope.frames);
        int channelMost = 0;
        int wholeMost = 0;
        if (width == 1) {
            for (std::size_t i = begin; i < end; ++i) {
                channelMost = std::max(channelMost, std::abs(int(samples[i])));
            }
            wholeMost = channelMost;
        } else {
            for (std::size_t frame = begin; frame < end; ++frame) {
                wholeMost = std::max(wholeMost, frameLoudness(&samples[frame * width], width, channelMost));
            }
        }
        envelope.channel.peaks.push_back(float(channelMost) / 32768.0f);
        envelope.whole.peaks.push_back(float(wholeMost) / 32768.0f);
    }
    int channelMost = 0;
    int wholeMost = 0;
    for (std::size_t frame = 0; frame < std::min(envelope.frames, kBlockFrames); ++frame) {
        wholeMost = std::max(wholeMost, frameLoudness(&samples[frame * width], width, channelMost));
        if ((frame + 1) % kOnsetStep == 0) {
            envelope.channel.onset.push_back(float(channelMost) / 32768.0f);
            envelope.whole.onset.push_back(float(wholeMost) / 32768.0f);
        }
    }
    return envelope;
}

void addVoice(ALuint source, std::shared_ptr<const Envelope> envelope, int channels, const AudioPlayer::Stream* stream)
{
    voices().push_back({source, std::move(envelope), channels, stream, 1.0f, 1.0f});
}

void removeVoice(ALuint source)
{
    std::erase_if(voices(), [&](const Voice& v) { return v.source == source; });
}

void setVoiceVolume(ALuint source, float volume)
{
    Voice* voice = find(source);
    if (voice == nullptr) {
        return;
    }
    const float duck = voice->volume > 0.0f ? voice->gain / voice->volume : 1.0f;
    voice->gain = isSounding(*voice) ? std::min(voice->gain, volume * duck) : volume;
    voice->volume = volume;
    alSourcef(source, AL_GAIN, voice->gain);
}

void startVoice(ALuint source, Start start)
{
    Output& out = output();
    Voice* voice = find(source);
    if (voice == nullptr) {
        return;
    }
    // Tracks at the players' own volumes: a clip's share is `duck` times that.
    const std::array<Reach, 2> reaches = reachesOn(out.device);
    const Track fresh = trackOf(*voice, reaches, voice->volume, 0.0, true);

    // The sounding clips, where the mixer stands in each, and how far each is turned down now.
    std::vector<Voice*> sounding;
    std::vector<Track> tracks;
    std::vector<float> ducks;
    double horizon = fresh.left();
    for (Voice& other : voices()) {
        if (other.source == source) {
            continue;
        }
        if (other.volume <= 0.0f || !isSounding(other)) {
            continue;
        }
        ALint offset = 0;
        alGetSourcei(other.source, AL_SAMPLE_OFFSET, &offset);
        tracks.push_back(trackOf(other, reaches, other.volume, double(offset), false));
        ducks.push_back(std::min(other.gain / other.volume, 1.0f));
        sounding.push_back(&other);
        horizon = std::max(horizon, tracks.back().left());
    }

    // Every sounding clip louder than the level found is brought down to it, and the new one
    // starts at it: the highest level at which the sum stays below the ceiling until they end.
    float level = 1.0f;
    if (sounding.empty()) {
        // Alone, only a clip that would pass full scale by itself (through HRTF, or its channels
        // added) is turned down.
        const float loudest = fresh.peak(0.0, fresh.left() + 1.0);
        level = loudest > 1.0f ? kCeiling / loudest : 1.0f;
    } else {
        // Where each clip stands is known to an update or two: the offsets read are of the last
        // update mixed, and the new source starts at the next one. So each clip's loudness is
        // taken over that much more on either side.
        ALCint refresh = 0;
        alcGetIntegerv(out.device, ALC_REFRESH, 1, &refresh);
        const double update = 1.0 / double(std::max(refresh, 1));
        const double margin = 2.0 * update;
        horizon = std::max(horizon, margin + kCell); // streams: one stretch past the first updates tells
        const double cell = std::max(kCell, (horizon + margin) / double(kMostCells));
        const std::size_t count = sounding.size();
        // In the update the new source starts in, the others' gains may still be fading down,
        // from where they are to where they go, while the new one sounds already at its own:
        // its beginning, often quiet, has to fit beside them.
        std::vector<float> near(count);
        for (std::size_t i = 0; i < count; ++i) {
            // A stream that ran dry is silent now; its restart is fitted then.
            near[i] = tracks[i].dry ? 0.0f : tracks[i].peak(-margin, 2.0 * margin);
        }
        constexpr int kFadeSteps = 16;
        const auto fadeFits = [&](float candidate) {
            for (int step = 1; step <= kFadeSteps; ++step) {
                const float faded = float(step - 1) / kFadeSteps; // the least faded over this step
                float sum = candidate * fresh.onsetPeak(update * step / kFadeSteps);
                float silent = 0.0f; // with the new clip silent: past full scale, no level helps
                for (std::size_t i = 0; i < count; ++i) {
                    sum += (ducks[i] - (ducks[i] - std::min(ducks[i], candidate)) * faded) * near[i];
                    silent += ducks[i] * (1.0f - faded) * near[i];
                }
                if (sum > kFullScale && silent <= kFullScale) {
                    return false;
                }
            }
            return true;
        };
        if (!fadeFits(level)) {
            float low = 0.0f;
            float high = level;
            for (int halving = 0; halving < 12; ++halving) {
                const float middle = 0.5f * (low + high);
                (fadeFits(middle) ? low : high) = middle;
            }
            level = low;
        }
        // Then, stretch by stretch, the highest level at which the sum stays below the ceiling:
        // the sum grows with the level, linearly between the levels the sounding clips are at.
        std::vector<std::size_t> order(count);
        for (std::size_t i = 0; i < count; ++i) {
            order[i] = i;
        }
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return ducks[x] < ducks[y]; });
        std::vector<float> peaks(count);
        for (double at = margin; at < horizon + margin && level > 0.0f; at += cell) {
            const float added = fresh.peak(at - margin, at + cell + margin);
            if (added <= 0.0f) {
                continue;
            }
            float slope = added; // of the clips at the level
            for (std::size_t i = 0; i < count; ++i) {
                peaks[i] = tracks[i].peak(at - margin, at + cell + margin);
                slope += peaks[i];
            }
            float fixed = 0.0f; // of the clips already below it
            float most = (kCeiling - fixed) / slope;
            for (const std::size_t i : order) {
                if (most <= ducks[i]) {
                    break;
                }
                fixed += ducks[i] * peaks[i];
                slope -= peaks[i];
                most = (kCeiling - fixed) / slope;
            }
            level = std::min(level, most);
        }
        level = std::max(level, 0.0f);
        for (std::size_t i = 0; i < count; ++i) {
            if (ducks[i] > level) {
                sounding[i]->gain = sounding[i]->volume * level;
                alSourcef(sounding[i]->source, AL_GAIN, sounding[i]->gain);
            }
        }
    }
    voice->gain = start == Start::Resume ? std::min(voice->gain, voice->volume * level) : voice->volume * level;
    alSourcef(source, AL_GAIN, voice->gain);
}

} // namespace audio::detail
