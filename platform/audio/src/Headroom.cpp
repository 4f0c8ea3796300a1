#include "Headroom.h"

#include "Output.h"

#include <AL/alc.h>
#include <AL/alext.h>
#include <algorithm>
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

struct Voice {
    ALuint source = 0;
    std::shared_ptr<const Envelope> envelope; // null for a stream
    int channels = 1;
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

// The most one output channel carries of a clip's loudest sample, measured on OpenAL Soft 1.19:
// on stereo speakers (or headphones without HRTF) a centred mono source comes out at 0.596 on
// each side and a stereo source's channels go each to their own side; HRTF filters raise both,
// white noise by up to 1.47 (mono) and 2.27 (stereo). A mono output, which adds a stereo
// clip's channels, is not allowed for.
float channelScale(ALCdevice* device, int channels)
{
    ALCint hrtf = ALC_FALSE;
    alcGetIntegerv(device, ALC_HRTF_SOFT, 1, &hrtf);
    alcGetError(device);
    if (hrtf == ALC_TRUE) {
        return channels == 1 ? 1.5f : 2.5f;
    }
    return channels == 1 ? 0.6f : 1.0f;
}

// A voice as the plan sees it: where it stands in its clip and how fast it moves.
struct Track {
    const Envelope* envelope = nullptr; // null: full scale all along
    float level = 0.0f;                 // volume x channel scale
    double frame = 0.0;                 // the clip's frame the mixer is at
    double step = 0.0;                  // the clip's frames per second of output

    // The loudest it can be on one output channel from `from` to `to` seconds ahead.
    float peak(double from, double to) const
    {
        if (envelope == nullptr) {
            return level;
        }
        const double first = frame + from * step;
        const double last = frame + to * step;
        if (last < 0.0 || first >= double(envelope->frames) || envelope->peaks.empty()) {
            return 0.0f;
        }
        const std::size_t a = std::size_t(std::max(first, 0.0)) / Envelope::kBlockFrames;
        const std::size_t b = std::min(std::size_t(last) / Envelope::kBlockFrames, envelope->peaks.size() - 1);
        float most = 0.0f;
        for (std::size_t i = a; i <= b; ++i) {
            most = std::max(most, envelope->peaks[i]);
        }
        return most * level;
    }

    // The loudest it can be from its beginning to `seconds` into it.
    float onsetPeak(double seconds) const
    {
        if (envelope == nullptr) {
            return level;
        }
        const double last = seconds * step;
        const auto steps = std::size_t(std::ceil(last / double(Envelope::kOnsetStep)));
        if (steps == 0 || steps > envelope->onset.size()) {
            return peak(0.0, seconds);
        }
        return envelope->onset[steps - 1] * level;
    }

    // Seconds until the clip's end; 0 for a stream.
    double left() const
    {
        return envelope != nullptr && step > 0.0 ? std::max(0.0, double(envelope->frames) - frame) / step : 0.0;
    }
};

Track trackOf(const Voice& voice, ALCdevice* device, float volume, double frame)
{
    Track track;
    track.envelope = voice.envelope.get();
    track.level = volume * channelScale(device, voice.channels);
    track.frame = frame;
    ALfloat pitch = 1.0f;
    alGetSourcef(voice.source, AL_PITCH, &pitch);
    track.step = voice.envelope ? double(voice.envelope->rate) * double(std::max(pitch, 0.0f)) : 0.0;
    return track;
}

} // namespace

Envelope Envelope::of(const std::vector<std::int16_t>& samples, int channels, long rate)
{
    Envelope envelope;
    envelope.rate = rate;
    const std::size_t width = std::size_t(std::max(channels, 1));
    envelope.frames = samples.size() / width;
    envelope.peaks.reserve((envelope.frames + kBlockFrames - 1) / kBlockFrames);
    for (std::size_t at = 0; at < envelope.frames * width; at += kBlockFrames * width) {
        const std::size_t end = std::min(at + kBlockFrames * width, envelope.frames * width);
        int most = 0;
        for (std::size_t i = at; i < end; ++i) {
            most = std::max(most, std::abs(int(samples[i])));
        }
        envelope.peaks.push_back(float(most) / 32768.0f);
    }
    int most = 0;
    for (std::size_t frame = 0; frame < std::min(envelope.frames, kBlockFrames); ++frame) {
        for (std::size_t c = 0; c < width; ++c) {
            most = std::max(most, std::abs(int(samples[frame * width + c])));
        }
        if ((frame + 1) % kOnsetStep == 0) {
            envelope.onset.push_back(float(most) / 32768.0f);
        }
    }
    return envelope;
}

void addVoice(ALuint source, std::shared_ptr<const Envelope> envelope, int channels)
{
    voices().push_back({source, std::move(envelope), channels, 1.0f, 1.0f});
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
    ALint state = AL_STOPPED;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    const float duck = voice->volume > 0.0f ? voice->gain / voice->volume : 1.0f;
    voice->gain = state == AL_PLAYING ? std::min(voice->gain, volume * duck) : volume;
    voice->volume = volume;
    alSourcef(source, AL_GAIN, voice->gain);
}

void startVoice(ALuint source)
{
    Output& out = output();
    Voice* voice = find(source);
    if (voice == nullptr) {
        return;
    }
    // Tracks at the players' own volumes: a clip's share is `duck` times that.
    const Track fresh = trackOf(*voice, out.device, voice->volume, 0.0);

    // The sounding clips, where the mixer stands in each, and how far each is turned down now.
    std::vector<Voice*> sounding;
    std::vector<Track> tracks;
    std::vector<float> ducks;
    double horizon = fresh.left();
    for (Voice& other : voices()) {
        if (other.source == source) {
            continue;
        }
        ALint state = AL_STOPPED;
        alGetSourcei(other.source, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING || other.volume <= 0.0f) {
            continue;
        }
        ALint offset = 0;
        alGetSourcei(other.source, AL_SAMPLE_OFFSET, &offset);
        tracks.push_back(trackOf(other, out.device, other.volume, double(offset)));
        ducks.push_back(std::min(other.gain / other.volume, 1.0f));
        sounding.push_back(&other);
        horizon = std::max(horizon, tracks.back().left());
    }

    // Every sounding clip louder than the level found is brought down to it, and the new one
    // starts at it: the highest level at which the sum stays below the ceiling until they end.
    float level = 1.0f;
    if (sounding.empty()) {
        // Alone, only a clip that would pass full scale by itself (through HRTF) is turned down.
        const float loudest = fresh.peak(0.0, fresh.left() + 1.0);
        level = loudest > 1.0f ? 1.0f / loudest : 1.0f;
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
            near[i] = tracks[i].peak(-margin, 2.0 * margin);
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
    voice->gain = voice->volume * level;
    alSourcef(source, AL_GAIN, voice->gain);
}

} // namespace audio::detail
