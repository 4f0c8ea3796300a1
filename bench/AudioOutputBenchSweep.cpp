// Raw OpenAL: how the update size trades the idle mixer's cost against the time to start.
#include "AudioOutputBench.h"
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

namespace audiobench {

using namespace std::chrono_literals;

namespace {

// The figures of one sweep row: what was requested and what the device reported, the idle mixer's
// rate, and per-start timings in milliseconds.
struct SweepRow {
    int refresh = 0; // requested, 0 for the library's default
    int updateFrames = 0;
    int frequency = 0;
    Rate idle{};
    std::vector<double> toMixRunning, toMixResumed, latency;
};

void sweepOne(SweepRow& row, int starts, std::mt19937& random)
{
    // Opens the default device and measures the idle mixer with one stopped source. It then times
    // `starts` plays on a running device and `starts` more on a device resumed from pause, and
    // tears everything down.
    ALCdevice* device = alcOpenDevice(nullptr);
    if (device == nullptr) {
        std::fprintf(stderr, "AudioOutputBench: no device\n");
        std::exit(1);
    }
    // The attribute list ends with 0. It is passed only when a refresh is requested; otherwise the
    // library picks its own.
    const ALCint attributes[] = {ALC_REFRESH, row.refresh, 0};
    ALCcontext* context = alcCreateContext(device, row.refresh > 0 ? attributes : nullptr);
    alcMakeContextCurrent(context);
    ALCint refresh = 0;
    alcGetIntegerv(device, ALC_REFRESH, 1, &refresh);
    alcGetIntegerv(device, ALC_FREQUENCY, 1, &row.frequency);
    // The update size comes from what the device reports, not from what was asked: 44100 Hz at a
    // refresh of 50 gives 882 frames, and it is 0 when no refresh is reported.
    row.updateFrames = refresh > 0 ? row.frequency / refresh : 0;

    // 0.1 s of 440 Hz at 44100 Hz; the byte size below is two bytes per 16-bit sample.
    std::vector<std::int16_t> tone(4410);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * double(i) / 44100));
    }
    ALuint buffer = 0;
    ALuint source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), ALsizei(tone.size() * 2), 44100);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, ALint(buffer));

    std::this_thread::sleep_for(300ms);
    row.idle = rateOver(3s);

    const auto getOffset = alGetSourcei64vSOFT;
    std::uniform_int_distribution<int> pauseUs(20000, 60000);
    for (const bool resume : {false, true}) {
        for (int i = 0; i < starts; ++i) {
            // Random pauses of 20 to 60 ms land each play at a different point of the mixer's
            // update cycle.
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
            if (resume) {
                alcDevicePauseSOFT(device);
                std::this_thread::sleep_for(5ms);
            }
            // On the resumed pass the clock starts before the resume, so the resume's cost counts
            // in the time to mix.
            const auto called = SteadyClock::now();
            if (resume) {
                alcDeviceResumeSOFT(device);
            }
            alSourcePlay(source);
            ALint64SOFT values[2] = {0, 0};
            for (;;) {
                // The first value turns positive once the mixer has advanced the source; the
                // second is the device latency in nanoseconds, turned into ms below.
                getOffset(source, AL_SAMPLE_OFFSET_LATENCY_SOFT, values);
                if (values[0] > 0) {
                    break;
                }
                std::this_thread::sleep_for(50us);
            }
            const double toMix = ms(SteadyClock::now() - called);
            (resume ? row.toMixResumed : row.toMixRunning).push_back(toMix);
            row.latency.push_back(double(values[1]) / 1e6);
            // Stopping lets the next play start the source from its beginning, so its offset reads
            // 0 until it is mixed.
            alSourceStop(source);
        }
    }
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}

void printSweepHeader(int starts)
{
    std::printf("null device, %d starts per row at random moments; ms\n", starts);
    std::printf("%7s %7s %6s %9s %10s | %20s | %20s | %8s | %12s %12s\n", "config", "frames", "rate", "idle CPU",
                "wake-ups", "play->mixed running", "play->mixed resumed", "device", "total p99", "total p99");
    std::printf("%7s %7s %6s %9s %10s | %9s %10s | %9s %10s | %8s | %12s %12s\n", "", "update", "Hz", "ms/s", "/s",
                "p50", "p99", "p50", "p99", "latency", "running", "resumed");
    // The child processes write to the same output; without this flush, a buffered header could
    // land after their rows when output is a file or pipe.
    std::fflush(stdout); // before the children's rows
}

void printSweepRow(const std::string& config, const SweepRow& r)
{
    // The totals add the median device latency to the p99 time to mix; an empty list yields NaN.
    const double latency = percentile(r.latency, 0.5);
    std::printf("%7s %7d %6d %9.3f %10.1f | %9.2f %10.2f | %9.2f %10.2f | %8.2f | %12.2f %12.2f\n", config.c_str(),
                r.updateFrames, r.frequency, r.idle.cpuMsPerSecond, r.idle.wakeUpsPerSecond,
                percentile(r.toMixRunning, 0.5), percentile(r.toMixRunning, 0.99), percentile(r.toMixResumed, 0.5),
                percentile(r.toMixResumed, 0.99), latency, percentile(r.toMixRunning, 0.99) + latency,
                percentile(r.toMixResumed, 0.99) + latency);
    std::fflush(stdout);
}

} // namespace

/// One row in this process: OpenAL reads its configuration once per process.
int sweepRow(int starts, int refresh, const std::string& label)
{
    // A fixed seed gives every row the same sequence of pauses.
    std::mt19937 random(3);
    SweepRow row;
    row.refresh = refresh;
    sweepOne(row, starts, random);
    printSweepRow(label, row);
    return 0;
}

/// Rows for the ALC_REFRESH attribute, then for update sizes set through a configuration file
/// (period_size x periods), each in a child process.
int sweep(const char* self, int starts)
{
    printSweepHeader(starts);
    const std::filesystem::path dir = makeTempDir();
    // Refresh 0 leaves the attribute out; each child prints one row, labelled default or refr500.
    // run's result is not checked, so a failing child only leaves its row out.
    for (int refresh : {0, 500}) {
        run(std::string("'") + self + "' sweep-row --starts " + std::to_string(starts) + " --refresh " +
            std::to_string(refresh) + " --label " + (refresh == 0 ? "default" : "refr" + std::to_string(refresh)));
    }
    const std::pair<int, int> configs[] = {{1024, 3}, {512, 2}, {256, 2}, {128, 2}, {96, 2}, {64, 2}, {128, 3}};
    for (const auto& [period, periods] : configs) {
        const auto conf = dir / ("p" + std::to_string(period) + "x" + std::to_string(periods) + ".conf");
        // Each file sets the update size as period_size frames times periods, such as 1024x3, and
        // reaches the child through ALSOFT_CONF.
        std::ofstream(conf) << "[general]\nperiod_size = " << period << "\nperiods = " << periods << "\n";
        run("ALSOFT_CONF='" + conf.string() + "' '" + self + "' sweep-row --starts " + std::to_string(starts) +
            " --label " + std::to_string(period) + "x" + std::to_string(periods));
    }
    std::filesystem::remove_all(dir);
    return 0;
}

} // namespace audiobench
