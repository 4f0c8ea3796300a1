// CPU and wake-ups while nothing plays, and while clips start at a steady pace.
#include "AudioOutputBench.h"
#include "Services/AudioPlayerService.h"

#include <cstdio>
#include <thread>

namespace audiobench {

using namespace std::chrono_literals;

// Measures whole-process CPU and voluntary wake-ups over two spans of `seconds`: first with the
// service built but no clip played, then after one short clip has opened the device and finished.
// The gap between the two rows is what an open but silent device costs.
int idle(int seconds)
{
    Clips clips;
    if (!clips.make(0)) {
        return 1;
    }
    AudioPlayerService service;
    // Lets the service's own start-up work settle so that it is not counted in the first span.
    std::this_thread::sleep_for(500ms);
    const Rate before = rateOver(std::chrono::seconds(seconds));
    service.play(clips.shortClip, 0.5);
    // Neither wait's result is checked: if the clip never counts as active, this wait times out
    // after 10 s and the next one returns at once.
    waitFor([&] { return service.activePlayerCount() == 1; }, 10s);
    waitFor([&] { return service.activePlayerCount() == 0; }, 10s);
    std::this_thread::sleep_for(3s); // past any pause-on-idle delay
    const Rate open = rateOver(std::chrono::seconds(seconds));
    std::printf("whole process, %d s each         CPU ms/s  wake-ups/s\n", seconds);
    std::printf("%-32s %9.3f %11.1f\n", "no device opened yet", before.cpuMsPerSecond, before.wakeUpsPerSecond);
    std::printf("%-32s %9.3f %11.1f\n", "after one clip, nothing playing", open.cpuMsPerSecond, open.wakeUpsPerSecond);
    return 0;
}

/// CPU while clips come at a steady pace: what a slap every `every` costs the process.
int paced(int seconds, int everyMs)
{
    Clips clips;
    if (!clips.make(0)) {
        return 1;
    }
    const auto pack = std::filesystem::path(THWACKO_SOURCE_DIR) / "resources/Audio/pain";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(pack)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    AudioPlayerService service;
    service.play(clips.shortClip, 0.5); // the device opens
    waitFor([&] { return service.activePlayerCount() == 1; }, 10s);
    const Usage a = usage();
    const auto end = a.wall + std::chrono::seconds(seconds);
    std::size_t played = 0;
    // Each start is scheduled from the first snapshot, not from the last wake-up, so late wake-ups
    // do not drift the pace. For example, 10 s at 250 ms starts clips at 0, 250, ... 9750 ms, 40
    // in all, cycling through the pack in name order.
    for (auto next = a.wall; next < end; next += std::chrono::milliseconds(everyMs)) {
        std::this_thread::sleep_until(next);
        service.play(files[played++ % files.size()], 0.5);
    }
    std::this_thread::sleep_until(end);
    const Usage b = usage();
    const double wall = std::chrono::duration<double>(b.wall - a.wall).count();
    std::printf("a pain clip every %d ms for %d s (%zu clips): CPU %.3f ms/s, %.1f wake-ups/s\n", everyMs, seconds,
                played, (b.cpuSeconds - a.cpuSeconds) * 1000.0 / wall, double(b.wakeUps - a.wakeUps) / wall);
    return 0;
}

} // namespace audiobench
