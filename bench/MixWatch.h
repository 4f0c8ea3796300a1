#pragma once
// SoundLatency's stamps inside the process: each play() call of the real audio service, and the
// moment the mixer first rendered each started clip, seen from outside the service.
#include "KnockFeed.h"
#include "Services/AudioPlayerService.h"
#include "Services/ClipPlayer.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mixwatch {

using knockfeed::SteadyClock;
using knockfeed::TimePoint;
using namespace std::chrono_literals;

/// The real audio service, with each play() call stamped.
class StampedService final : public ClipPlayer {
public:
    std::vector<TimePoint> plays;
    std::vector<std::filesystem::path> files;
    std::function<void(double amplitude)> onPlay; // told of each play() as it is made
    AudioPlayerService service;

    StampedService()
    {
        plays.reserve(4096);
        files.reserve(4096);
    }
    void play(const std::filesystem::path& file, double amplitude) override
    {
        plays.push_back(SteadyClock::now());
        files.push_back(file);
        if (onPlay) {
            onPlay(amplitude);
        }
        service.play(file, amplitude);
    }
    void stopAll() override { service.stopAll(); }
    void setVolumeScaling(bool on) override { service.setVolumeScaling(on); }
    void setSpeedRatio(double ratio) override { service.setSpeedRatio(ratio); }
    void prepareOutput() override { service.prepareOutput(); }
};

/// A source's first mix and the device latency OpenAL reported for it then (AL_SAMPLE_OFFSET_LATENCY_SOFT).
struct Start {
    TimePoint mixed;
    double latencyMs;
};

/// Watches every OpenAL source of the process's current context (polled every 0.2 ms) and stamps
/// the moment each started source has first been mixed, whatever the audio service does with its
/// sources.
class MixWatcher {
public:
    MixWatcher()
        : thread([this] { run(); })
    {
    }
    ~MixWatcher() { finish(); }
    void finish()
    {
        stopping = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
    std::vector<Start> starts()
    {
        std::lock_guard guard(lock);
        return seen;
    }

private:
    // OpenAL Soft gives the lowest free names: the service's at most 16 sources stay below this.
    static constexpr ALuint kMaxSource = 64;
    struct Watched {
        bool mixing = false;
        ALint64SOFT offset = 0;
    };

    void run()
    {
        std::array<Watched, kMaxSource + 1> sources{};
        while (!stopping) {
            std::this_thread::sleep_for(200us);
            if (alcGetCurrentContext() == nullptr) {
                continue;
            }
            for (ALuint id = 1; id <= kMaxSource; ++id) {
                Watched& w = sources[id];
                if (alIsSource(id) != AL_TRUE) {
                    w = {};
                    continue;
                }
                ALint state = AL_STOPPED;
                ALint64SOFT values[2] = {0, 0};
                alGetSourcei(id, AL_SOURCE_STATE, &state);
                alGetSourcei64vSOFT(id, AL_SAMPLE_OFFSET_LATENCY_SOFT, values);
                const bool mixing = state == AL_PLAYING && values[0] > 0;
                // A start: the source began to advance, or started over (a replayed or reused source).
                if (mixing && (!w.mixing || values[0] < w.offset)) {
                    std::lock_guard guard(lock);
                    seen.push_back({SteadyClock::now(), double(values[1]) / 1e6});
                }
                w.mixing = mixing;
                w.offset = values[0];
            }
            alGetError(); // a source deleted between two calls above
        }
    }

    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::vector<Start> seen;
    std::thread thread;
};

} // namespace mixwatch
