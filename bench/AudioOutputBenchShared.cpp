/*
 * Helpers the bench modes share: process figures from getrusage and /proc/self/status, a
 * nearest-rank percentile, shell commands, temporary folders and clips made with sox and lame, and
 * a polling wait. Usage snapshots are taken in pairs and their differences divided by wall time,
 * as rateOver does. Clips makes its folder when constructed, through makeTempDir, and removes it
 * when destroyed, so make must run within its lifetime.
 */
#include "AudioOutputBench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace audiobench {

using namespace std::chrono_literals;

double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Finds the line that starts with `key` and a colon and parses the number after it; strtol stops
// at the trailing " kB". Returns -1 when no line matches.
long statusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

double mib(long kb) { return double(kb) / 1024.0; }

Usage usage()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // CPU time is user plus system time of all threads; for example, 1.5 s user and 0.25 s system
    // give 1.75 s.
    return {SteadyClock::now(),
            double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
            u.ru_nvcsw};
}

// Sleeps through `span` between two snapshots; 30 ms of CPU over 3 s gives 10 ms/s.
Rate rateOver(std::chrono::milliseconds span)
{
    const Usage a = usage();
    std::this_thread::sleep_for(span);
    const Usage b = usage();
    const double seconds = std::chrono::duration<double>(b.wall - a.wall).count();
    return {(b.cpuSeconds - a.cpuSeconds) * 1000.0 / seconds, double(b.wakeUps - a.wakeUps) / seconds};
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    // Nearest rank: with 10 values, p 0.5 gives rank 5, the fifth smallest, and p 0.99 gives
    // ceil(9.9) = 10, the largest; the clamp maps p 0 to the smallest.
    const auto rank = static_cast<std::size_t>(std::ceil(p * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::filesystem::path makeTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "audio-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; on failure the process exits, so a caller never gets a
    // folder that was not made.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

bool Clips::make(int longMinutes)
{
    if (longMinutes > 0) {
        std::printf("making a %d-minute stereo MP3 with sox and lame...\n", longMinutes);
        std::fflush(stdout);
    }
    const std::string d = dir.string();
    // The long clip is tried only once the short one is made. Its wave file is deleted after
    // encoding, while short.wav stays in `dir` until the destructor removes it.
    const bool made =
        run("sox -n -r 44100 -b 16 -c 1 '" + d + "/short.wav' synth 0.3 sine 440 gain -6 && lame --quiet -b 64 '" + d +
            "/short.wav' '" + shortClip.string() + "'") &&
        (longMinutes <= 0 || run("sox -n -r 44100 -b 16 -c 2 '" + d + "/long.wav' synth " +
                                 std::to_string(longMinutes * 60) + " sine 300 gain -12 && lame --quiet -b 128 '" + d +
                                 "/long.wav' '" + longClip.string() + "' && rm '" + d + "/long.wav'"));
    if (!made) {
        std::fprintf(stderr, "AudioOutputBench: sox and lame are needed to make the clips\n");
    }
    return made;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    // done is checked before the deadline, so a condition met at the deadline still counts; the 10
    // ms poll can overshoot the timeout by one step.
    while (!done()) {
        if (SteadyClock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::filesystem::path painPack() { return std::filesystem::path(THWACKO_SOURCE_DIR) / "resources/Audio/pain"; }

std::vector<std::filesystem::path> folderClips(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code error; // a missing folder has no clips
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace audiobench
