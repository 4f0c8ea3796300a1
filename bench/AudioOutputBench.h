#pragma once

// What the modes of AudioOutputBench share: process figures, temporary clips, waiting.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace audiobench {

using SteadyClock = std::chrono::steady_clock;

double ms(SteadyClock::duration d);
/// One /proc/self/status value in kB.
long statusKb(const char* key);
double mib(long kb);

struct Usage {
    SteadyClock::time_point wall;
    double cpuSeconds;
    long wakeUps; // voluntary context switches of every thread
};
Usage usage();

struct Rate {
    double cpuMsPerSecond;
    double wakeUpsPerSecond;
};
Rate rateOver(std::chrono::milliseconds span);

double percentile(std::vector<double> values, double p);
bool run(const std::string& command);
std::filesystem::path makeTempDir();

/// A short tone and a long one, encoded as the application's clips are.
struct Clips {
    std::filesystem::path dir = makeTempDir();
    std::filesystem::path shortClip = dir / "short.mp3";
    std::filesystem::path longClip = dir / "long.mp3";
    ~Clips() { std::filesystem::remove_all(dir); }

    /// Makes the clips (no long one for 0 minutes); says why when it cannot.
    bool make(int longMinutes);
};

bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout);
/// The clips of a folder, in name order: the shipped "pain" pack's unless another is given.
std::vector<std::filesystem::path> folderClips(const std::filesystem::path& folder);
std::filesystem::path painPack();

// The modes.
int memory(int plays, int minutes);
int slaps(int plays, int minutes, int everyMs);
int idle(int seconds);
int paced(int seconds, int everyMs);
int overlap(int clipsPerRound, int rounds, int everyMs, const std::filesystem::path& folder,
            const std::string& channels, const std::filesystem::path& keep);
int sweep(const char* self, int starts);
int sweepRow(int starts, int refresh, const std::string& label);

} // namespace audiobench
