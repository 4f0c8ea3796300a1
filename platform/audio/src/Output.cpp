#include "Output.h"

#include "LibraryMessages.h"
#include "Stream.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/alext.h>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace audio::detail {

namespace {

Q_LOGGING_CATEGORY(lcAudio, "thwacko.audio")

using namespace std::chrono_literals;

// How often the worker refills a stream's queue.
constexpr auto kRefillInterval = 100ms;
// The mixer costs as much mixing silence as sound, so the device is paused once the last clip has
// been mixed to its end and has left the device (its reported latency, plus a margin for the
// update in flight); but a resumed device takes one more update to start, so while clips come in
// quick succession (slapping) it is kept running a little longer, and only the first clip of a
// run pays for that. Streaming clips, whose end is not known ahead, are looked at this often.
constexpr auto kIdleCheckInterval = 50ms;
constexpr auto kDrainMargin = 10ms;
constexpr auto kShortestCheck = 5ms;
constexpr auto kPauseAfterIdleInRun = 1s;
constexpr auto kRunGap = 1s; // clips started closer than this make a run

void workerLoop();
bool openDevice(Output& out, std::unique_lock<std::mutex>& lock, std::string& error);

// Stops the worker, then closes the device when no player holds a source any more, so a
// capturing backend finishes its file; with players left, their sources stay valid to the end
// of the process.
void closeAtExit()
{
    Output& out = output();
    {
        std::lock_guard guard(out.mutex);
        out.stopping = true;
    }
    out.wake.notify_all();
    if (out.worker.joinable()) {
        out.worker.join();
    }
    std::unique_lock lock(out.mutex);
    out.opened.wait(lock, [&] { return !out.opening; }); // a player's own opening
    if (out.context == nullptr || out.players > 0) {
        return;
    }
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(out.context);
    alcCloseDevice(out.device);
    out.context = nullptr;
    out.device = nullptr;
    out.closed = true;
}

// Caller holds the output's mutex. How long until every playing clip has been mixed to its end:
// zero when none plays; for a streaming clip, only how long until it is looked at again.
SteadyClock::duration untilMixedToEnd(const Output& out)
{
    using Seconds = std::chrono::duration<double>;
    SteadyClock::duration longest{};
    for (const ALuint source : out.sources) {
        ALint state = AL_STOPPED;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) {
            continue;
        }
        ALint type = AL_UNDETERMINED;
        ALint buffer = 0;
        ALint offset = 0;
        ALint bytes = 0;
        ALint channels = 0;
        ALint bits = 0;
        ALint rate = 0;
        ALfloat pitch = 1.0f;
        alGetSourcei(source, AL_SOURCE_TYPE, &type);
        alGetSourcei(source, AL_BUFFER, &buffer);
        alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
        alGetSourcef(source, AL_PITCH, &pitch);
        alGetBufferi(static_cast<ALuint>(buffer), AL_SIZE, &bytes);
        alGetBufferi(static_cast<ALuint>(buffer), AL_CHANNELS, &channels);
        alGetBufferi(static_cast<ALuint>(buffer), AL_BITS, &bits);
        alGetBufferi(static_cast<ALuint>(buffer), AL_FREQUENCY, &rate);
        SteadyClock::duration left = kIdleCheckInterval;
        if (type == AL_STATIC && channels > 0 && bits >= 8 && rate > 0 && pitch > 0.0f) {
            const double frames = double(bytes) / (channels * (bits / 8));
            left = std::chrono::duration_cast<SteadyClock::duration>(
                Seconds(std::max(0.0, frames - offset) / (double(rate) * pitch)));
        }
        longest = std::max(longest, std::max(left, SteadyClock::duration(kShortestCheck)));
    }
    alGetError();
    for (const auto& stream : out.streams) {
        if (stream->wanted && !stream->fedAll) {
            longest = std::max(longest, SteadyClock::duration(kIdleCheckInterval));
        }
    }
    return longest;
}

// Caller holds the output's mutex. How long the device holds what it has mixed before it is heard.
SteadyClock::duration deviceLatency(const Output& out)
{
    ALCint64SOFT latency = 0;
    if (alcIsExtensionPresent(out.device, "ALC_SOFT_device_clock") == ALC_TRUE) {
        alcGetInteger64vSOFT(out.device, ALC_DEVICE_LATENCY_SOFT, 1, &latency);
    }
    return std::chrono::nanoseconds(std::max<ALCint64SOFT>(latency, 0));
}

void workerLoop()
{
    Output& out = output();
    std::unique_lock lock(out.mutex);
    bool idle = false; // since idleSince
    SteadyClock::time_point idleSince;
    while (!out.stopping) {
        if (out.openWanted) {
            out.openWanted = false;
            std::string error; // a player that finds no device says so
            if (out.context == nullptr && !out.opening && !out.closed) {
                if (openDevice(out, lock, error) && out.lastPlay == SteadyClock::time_point{}) {
                    // Opened ahead of any clip, the device pauses once what it mixed has left it,
                    // as after a lone clip: its stream stays set up with the server, and mixing
                    // silence would cost as much as sound.
                    out.lastPlay = SteadyClock::now();
                }
                continue;
            }
        }
        std::vector<std::shared_ptr<Stream>> streams;
        for (const auto& stream : out.streams) {
            if (stream->wanted && !stream->fedAll) {
                streams.push_back(stream);
            }
        }
        if (!streams.empty()) {
            lock.unlock();
            for (const auto& stream : streams) {
                std::lock_guard streamGuard(stream->mutex);
                feed(*stream);
            }
            streams.clear();
            lock.lock();
        }
        // Without a pause to make, the worker sleeps until a clip starts or stops, or a stream needs more.
        std::optional<SteadyClock::duration> sleep;
        if (out.context != nullptr && !out.paused && out.canPause) {
            const SteadyClock::time_point now = SteadyClock::now();
            if (const SteadyClock::duration left = untilMixedToEnd(out); left > SteadyClock::duration::zero()) {
                idle = false;
                sleep = left;
            } else {
                if (!idle) {
                    idle = true;
                    idleSince = now;
                }
                const SteadyClock::duration hold = out.lastPlay - out.previousPlay < kRunGap
                                                       ? SteadyClock::duration(kPauseAfterIdleInRun)
                                                       : deviceLatency(out) + kDrainMargin;
                if (now - idleSince >= hold) {
                    alcDevicePauseSOFT(out.device);
                    out.paused = true;
                    idle = false;
                } else {
                    sleep = hold - (now - idleSince);
                }
            }
        }
        const bool feeding =
            std::any_of(out.streams.begin(), out.streams.end(), [](const auto& s) { return s->wanted && !s->fedAll; });
        if (feeding) {
            sleep = std::min(sleep.value_or(kRefillInterval), SteadyClock::duration(kRefillInterval));
        }
        if (sleep) {
            out.wake.wait_for(lock, *sleep, [&] { return out.stopping || out.kick || out.openWanted; });
        } else {
            out.wake.wait(lock, [&] { return out.stopping || out.kick || out.openWanted; });
        }
        out.kick = false;
    }
}

// Caller holds the mutex through `lock`, and no opening is under way.
void startWorker(Output& out)
{
    if (!out.worker.joinable() && !out.stopping) {
        out.worker = std::thread(workerLoop);
    }
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(closeAtExit); });
}

// Caller holds the mutex through `lock`, no device is open and none opening. No AL call is made
// by anyone else while the context is missing, so the device is opened with the lock let go.
bool openDevice(Output& out, std::unique_lock<std::mutex>& lock, std::string& error)
{
    out.opening = true;
    const std::function<OpenedDevice()> open = out.open;
    lock.unlock();
    OpenedDevice opened = open();
    lock.lock();
    out.opening = false;
    out.opened.notify_all();
    if (opened.context == nullptr) {
        error = std::move(opened.error);
        return false;
    }
    out.device = opened.device;
    out.context = opened.context;
    out.canPause = opened.canPause;
    startWorker(out);
    return true;
}

} // namespace

OpenedDevice openWithOpenAl()
{
    routeLibraryMessages();
    OpenedDevice opened;
    // The update size comes from the configuration prepareOutput() gave at start-up.
    ALCdevice* device = alcOpenDevice(nullptr);
    if (device == nullptr) {
        opened.error = "cannot open the sound device";
        return opened;
    }
    // OpenAL Soft's output limiter keeps overlapping clips within full scale: it sees the final mix
    // on whatever layout the device has, streams included, and lowers it only while it would pass
    // full scale. Asked for here too, for a configuration the user names in ALSOFT_CONF.
    const ALCint attributes[] = {ALC_OUTPUT_LIMITER_SOFT, ALC_TRUE, 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    if (context == nullptr || alcMakeContextCurrent(context) != ALC_TRUE) {
        if (context != nullptr) {
            alcDestroyContext(context);
        }
        alcCloseDevice(device);
        opened.error = "cannot create a sound context";
        return opened;
    }
    // A configuration can still turn it off (a device's own section outranks the application's
    // [general]): then say so rather than let overlapping clips clip unannounced.
    ALCint limited = ALC_FALSE;
    alcGetIntegerv(device, ALC_OUTPUT_LIMITER_SOFT, 1, &limited);
    if (limited != ALC_TRUE) {
        qCWarning(lcAudio)
            << "OpenAL's configuration turns its output limiter off: overlapping clips may pass full scale";
    }
    // Clips play as they are, at the listener: no distance attenuation.
    alDistanceModel(AL_NONE);
    // OpenAL Soft's wave writer resumes writing over its file's header instead of at its end,
    // and a file costs nothing to keep writing: it is never paused. OpenAL Soft 1.19 calls
    // every opened device "OpenAL Soft", but gives its backend's name for it as the one
    // device of the "all devices" list (asked of the device, nothing is probed).
    const ALCchar* name = alcGetString(device, ALC_ALL_DEVICES_SPECIFIER);
    opened.canPause = alcIsExtensionPresent(device, "ALC_SOFT_pause_device") == ALC_TRUE &&
                      !(name != nullptr && std::strcmp(name, "Wave File Writer") == 0);
    opened.device = device;
    opened.context = context;
    return opened;
}

Output& output()
{
    static Output* shared = new Output;
    return *shared;
}

bool ensureOpen(Output& out, std::unique_lock<std::mutex>& lock, std::string& error)
{
    ++out.awaitingOpen;
    out.opened.wait(lock, [&] { return !out.opening; });
    --out.awaitingOpen;
    if (out.context != nullptr) {
        return true;
    }
    if (out.closed) {
        error = "the sound device is closed";
        return false;
    }
    return openDevice(out, lock, error);
}

void openAhead(Output& out)
{
    {
        std::lock_guard guard(out.mutex);
        if (out.context != nullptr || out.opening || out.closed || out.stopping) {
            return;
        }
        out.openWanted = true;
        startWorker(out);
    }
    out.wake.notify_all();
}

// Caller holds the mutex: the device runs again before a source starts.
void resume(Output& out)
{
    if (out.paused) {
        alcDeviceResumeSOFT(out.device);
        out.paused = false;
    }
    out.kick = true;
    out.wake.notify_all();
}

std::string alErrorText(ALenum code)
{
    const ALchar* text = alGetString(code);
    return text != nullptr ? text : "error " + std::to_string(code);
}

} // namespace audio::detail
