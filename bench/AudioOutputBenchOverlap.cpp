// Overlapping clips at full volume: their cost, and on the wave backend the mix's peak.
#include "AudioOutputBench.h"
#include "Services/AudioPlayerService.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace audiobench {

using namespace std::chrono_literals;

namespace {

/// The loudest sample of a float32 wave file and how many samples lie past full scale.
struct WavePeaks {
    double peak = 0.0;
    std::size_t samples = 0; // louder than -60 dBFS
    std::size_t past = 0;
};

std::optional<WavePeaks> readWavePeaks(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(data[at])) | std::uint32_t(std::uint8_t(data[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(data[at + 2])) << 16 | std::uint32_t(std::uint8_t(data[at + 3])) << 24;
    };
    // RIFF, WAVE, then chunks up to "data", whose size is a placeholder while the device is open.
    for (std::size_t at = 12; at + 8 <= data.size(); at += 8 + le32(at + 4) + (le32(at + 4) & 1)) {
        if (data.compare(at, 4, "data") == 0) {
            WavePeaks peaks;
            for (std::size_t p = at + 8; p + 4 <= data.size(); p += 4) {
                float value;
                std::memcpy(&value, data.data() + p, sizeof value);
                peaks.peak = std::max(peaks.peak, double(std::fabs(value)));
                peaks.past += std::fabs(value) > 1.0f ? 1 : 0;
                peaks.samples += std::fabs(value) > 0.001f ? 1 : 0;
            }
            return peaks;
        }
    }
    return std::nullopt;
}

/// Copies the wave writer's file with its sizes filled in (they are placeholders while the device is
/// open), so that other tools read all of it.
void keepWave(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::ifstream in(from, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(data[at])) | std::uint32_t(std::uint8_t(data[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(data[at + 2])) << 16 | std::uint32_t(std::uint8_t(data[at + 3])) << 24;
    };
    const auto put32 = [&](std::size_t at, std::size_t value) {
        for (int i = 0; i < 4; ++i) {
            data[at + std::size_t(i)] = char((value >> (8 * i)) & 0xff);
        }
    };
    for (std::size_t at = 12; at + 8 <= data.size(); at += 8 + le32(at + 4) + (le32(at + 4) & 1)) {
        if (data.compare(at, 4, "data") == 0) {
            put32(at + 4, data.size() - at - 8);
            put32(4, data.size() - 8);
            break;
        }
    }
    std::ofstream(to, std::ios::binary) << data;
    std::printf("the mix kept in %s\n", to.c_str());
}

} // namespace

/// Overlapping clips at full volume: what they cost and, on the wave backend, how loud the mix gets
/// on the output layout `channels` (OpenAL Soft's [general] channels; "default" names none). The
/// wave writer's settings go where a user's own OpenAL configuration lies, so the application's
/// own configuration applies on top of them as it does on a user's machine.
int overlap(int clipsPerRound, int rounds, int everyMs, const std::filesystem::path& folder,
            const std::string& channels, const std::filesystem::path& keep)
{
    const std::vector<std::filesystem::path> files = folderClips(folder);
    if (files.empty()) {
        std::fprintf(stderr, "AudioOutputBench: no clips in %s\n", folder.c_str());
        return 1;
    }
    std::optional<std::filesystem::path> wave;
    std::filesystem::path dir;
    if (const char* drivers = std::getenv("ALSOFT_DRIVERS"); drivers != nullptr && std::strcmp(drivers, "wave") == 0) {
        dir = makeTempDir();
        wave = dir / "mix.wav";
        std::ofstream config(dir / "alsoft.conf");
        config << "[general]\n";
        if (channels != "default") {
            config << "channels = " << channels << "\n";
        }
        config << "sample-type = float32\nfrequency = 44100\nstereo-mode = speakers\nhrtf = false\n"
                  "dither = false\n[wave]\nfile = "
               << wave->string() << "\n";
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    std::atomic<int> started{0};
    std::atomic<int> failed{0};
    {
        AudioPlayerService service;
        service.setOutcomeHandler([&](const std::optional<std::string>& failure) { ++(failure ? failed : started); });
        const Usage a = usage();
        std::size_t played = 0;
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < clipsPerRound; ++i) {
                service.play(files[played++ % files.size()], 1.0);
                std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
            }
            waitFor([&] { return started + failed == int(played); }, 30s);
            waitFor([&] { return service.activePlayerCount() == 0; }, 30s);
        }
        const Usage b = usage();
        std::printf("%d rounds of %d clips of %s at full volume, %d ms apart: %d started, %d failed; "
                    "CPU %.3f ms a clip (the device running between clips included)\n",
                    rounds, clipsPerRound, folder.c_str(), everyMs, started.load(), failed.load(),
                    (b.cpuSeconds - a.cpuSeconds) * 1000.0 / double(played));
    }
    if (wave) {
        std::this_thread::sleep_for(200ms); // the mixer's last updates reach the file
        if (!keep.empty()) {
            keepWave(*wave, keep);
        }
        if (const auto peaks = readWavePeaks(*wave)) {
            std::printf(
                "the mix: peak %.3f of full scale, %.3f %% of its samples louder than -60 dBFS past it (%zu of %zu)\n",
                peaks->peak, 100.0 * double(peaks->past) / double(std::max<std::size_t>(peaks->samples, 1)),
                peaks->past, peaks->samples);
        }
        std::filesystem::remove_all(dir);
    }
    return failed == 0 ? 0 : 1;
}

} // namespace audiobench
