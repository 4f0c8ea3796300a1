// Resident memory while long clips are streamed, and what a run of fast slaps costs over time.
#include "AudioOutputBench.h"
#include "Services/AudioPlayerService.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

namespace audiobench {

using namespace std::chrono_literals;

// Streams `plays` copies of the long clip, started 0.5 s apart, and reports resident memory
// against a baseline of the device open with nothing playing: while all sound, the sampled peak,
// the kernel's high-water mark, and what stays after stopAll.
int memory(int plays, int minutes)
{
    Clips clips;
    if (!clips.make(minutes)) {
        return 1;
    }
    std::printf("clip: %s, %.1f MiB\n", clips.longClip.c_str(),
                double(std::filesystem::file_size(clips.longClip)) / (1024.0 * 1024.0));

    AudioPlayerService service;
    // The device opened and one short clip played to its end: what listening already costs.
    service.play(clips.shortClip, 0.5);
    waitFor([&] { return service.activePlayerCount() == 1; }, 10s);
    waitFor([&] { return service.activePlayerCount() == 0; }, 10s);
    std::this_thread::sleep_for(500ms);
    const long base = statusKb("VmRSS");
    // VmHWM is the process's lifetime maximum, so the high-water row later shows only its rise
    // above this value, not its rise above base.
    const long baseHwm = statusKb("VmHWM");

    const auto start = SteadyClock::now();
    long peak = base;
    for (int i = 0; i < plays; ++i) {
        service.play(clips.longClip, 0.5);
        // Sampling every 20 ms through each 0.5 s gap catches peaks that single snapshots would
        // miss; the -1 statusKb returns for a missing key never raises peak.
        const auto until = SteadyClock::now() + 500ms;
        while (SteadyClock::now() < until) {
            peak = std::max(peak, statusKb("VmRSS"));
            std::this_thread::sleep_for(20ms);
        }
    }
    // Sampling goes on while this polls, for up to 120 s, until every play counts as active;
    // allPlaying stays false if one never does, and the report says so.
    const bool allPlaying = waitFor(
        [&] {
        peak = std::max(peak, statusKb("VmRSS"));
        return service.activePlayerCount() == std::size_t(plays);
        },
        120s);
    const double allPlayingAfter = ms(SteadyClock::now() - start) / 1000.0;
    for (int i = 0; i < 100; ++i) { // 5 s of all of them playing
        peak = std::max(peak, statusKb("VmRSS"));
        std::this_thread::sleep_for(50ms);
    }
    const long during = statusKb("VmRSS");
    const long hwm = statusKb("VmHWM");
    service.stopAll();
    waitFor([&] { return service.activePlayerCount() == 0; }, 10s);
    std::this_thread::sleep_for(500ms);
    const long after = statusKb("VmRSS");

    std::printf("%d overlapping plays, 0.5 s apart; %s after %.1f s\n", plays,
                allPlaying ? "all playing" : "NOT all playing", allPlayingAfter);
    std::printf("%-34s %9s %9s\n", "resident memory (VmRSS)", "MiB", "+MiB");
    std::printf("%-34s %9.1f %9s\n", "device open, nothing playing", mib(base), "");
    std::printf("%-34s %9.1f %9.1f\n", "all plays sounding", mib(during), mib(during - base));
    std::printf("%-34s %9.1f %9.1f\n", "highest seen (sampled)", mib(peak), mib(peak - base));
    std::printf("%-34s %9.1f %9.1f\n", "high-water mark (VmHWM)", mib(hwm), mib(hwm - baseHwm));
    std::printf("%-34s %9.1f %9.1f\n", "after stopAll()", mib(after), mib(after - base));
    return 0;
}

// Counts the process's threads, since /proc/self/task holds one entry for each thread.
int threadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Starts the long clip `plays` times, one every `everyMs`, and prints rows of threads, resident
// memory, CPU ms/s since the previous row, clips sounding and failures as they grow. Returns 1
// when any play reported a failure.
int slaps(int plays, int minutes, int everyMs)
{
    Clips clips;
    if (!clips.make(minutes)) {
        return 1;
    }
    AudioPlayerService service;
    std::atomic<int> started{0};
    std::atomic<int> failed{0};
    // Each outcome bumps exactly one counter: `failed` when a failure message comes, `started`
    // otherwise.
    service.setOutcomeHandler([&](const std::optional<std::string>& failure) { ++(failure ? failed : started); });
    service.play(clips.shortClip, 0.5);
    // The warm-up play waits for its outcome and then for its end, so the device is open before
    // the first row.
    waitFor([&] { return started + failed == 1; }, 10s);
    waitFor([&] { return service.activePlayerCount() == 0; }, 10s);

    std::printf("%d plays of the %d-minute clip, one every %d ms\n", plays, minutes, everyMs);
    std::printf("%8s %8s %9s %10s %9s %8s\n", "plays", "threads", "RSS MiB", "CPU ms/s", "sounding", "failed");
    const auto row = [&](int done, const Usage& from) {
        const Usage now = usage();
        const double seconds = std::chrono::duration<double>(now.wall - from.wall).count();
        std::printf("%8d %8d %9.1f %10.1f %9zu %8d\n", done, threadCount(), mib(statusKb("VmRSS")),
                    (now.cpuSeconds - from.cpuSeconds) * 1000.0 / seconds, service.activePlayerCount(), failed.load());
        std::fflush(stdout);
    };
    Usage since = usage();
    std::this_thread::sleep_for(1s);
    row(0, since); // the device open, nothing playing
    since = usage();
    for (int i = 1; i <= plays; ++i) {
        service.play(clips.longClip, 0.5);
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
        // For 120 plays, rows appear at 16, 50, 100 and 120, and one more at 120 after the 2 s
        // wait; each row's CPU rate covers only the span since the previous row.
        if (i == 16 || i % 50 == 0 || i == plays) {
            row(i, since);
            since = usage();
        }
    }
    std::this_thread::sleep_for(2s);
    row(plays, since);
    service.stopAll();
    return failed == 0 ? 0 : 1;
}

} // namespace audiobench
