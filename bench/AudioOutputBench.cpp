// What the sound output costs: memory for long clips, CPU while nothing plays, and how the
// OpenAL Soft update size trades the idle mixer's cost against the time a started source needs
// to reach the device. Runs on OpenAL Soft's null backend unless ALSOFT_DRIVERS says otherwise.
//
// Usage: AudioOutputBench memory [--plays N] [--minutes M]
//            five (N) overlapping plays of a 10-minute (M) MP3 through the audio service, made
//            with sox and lame in a temporary folder; resident memory before, during and after
//        AudioOutputBench slaps [--plays N] [--minutes M] [--every MS]
//            300 (N) plays of a 10-minute (M) MP3, one every 350 (MS) ms as fast slapping starts
//            them: threads, resident memory, CPU per second and clips sounding as the plays go on
//        AudioOutputBench idle [--seconds S]
//            CPU time and wake-ups per second of the process while the service's device is open
//            and nothing plays (after one short clip has played to its end)
//        AudioOutputBench paced [--seconds S] [--every MS]
//            CPU time and wake-ups per second while a clip of the shipped "pain" pack starts
//            every MS milliseconds (default 2000, the replay recording's pace of slaps)
//        AudioOutputBench overlap [--clips N] [--rounds R] [--every MS] [--folder DIR] [--channels C]
//                                 [--keep FILE]
//            R (10) rounds of N (16) clips of the shipped "pain" pack (or of the folder DIR) at
//            full volume, started MS (0) ms apart, each round once the last has ended; with
//            ALSOFT_DRIVERS=wave the mix is written as 32-bit float on the output layout C
//            (OpenAL Soft's channels: stereo, mono, quad, surround51, surround71, headphones...,
//            or default: none named), set in a private $XDG_CONFIG_HOME/alsoft.conf as a user's
//            own would be, and read back: its peak and the share of samples past full scale; with
//            FILE, the mix is kept there as a wave file. CPU per clip; run it under callgrind for
//            instructions
//        AudioOutputBench sweep [--starts N]
//            raw OpenAL: for several update rates, the idle mixer's CPU and wake-ups per second,
//            and play call -> first sample mixed (+ the latency the device reports), with the
//            device left running or paused while idle and resumed for each start
#include "AudioOutputBench.h"
#include "platform/audio/OutputSetup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

int usageError()
{
    std::fprintf(stderr, "usage: AudioOutputBench memory [--plays N] [--minutes M] | idle [--seconds S] | "
                         "paced [--seconds S] [--every MS] | slaps [--plays N] [--minutes M] [--every MS] | "
                         "overlap [--clips N] [--rounds R] [--every MS] [--folder DIR] [--channels C] [--keep FILE] | "
                         "sweep [--starts N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("ALSOFT_DRIVERS", "null", 0);
    if (argc < 2) {
        return usageError();
    }
    const std::string command = argv[1];
    int plays = -1, minutes = 10, seconds = 10, starts = 100, refresh = 0, every = -1, clips = 16, rounds = 10;
    // every = -1: the command's default
    std::string label;
    std::filesystem::path folder = audiobench::painPack();
    std::string channels = "stereo";
    std::filesystem::path keep;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--plays") {
            plays = value;
        } else if (flag == "--minutes") {
            minutes = value;
        } else if (flag == "--seconds") {
            seconds = value;
        } else if (flag == "--starts") {
            starts = value;
        } else if (flag == "--every") {
            every = value;
        } else if (flag == "--clips") {
            clips = value;
        } else if (flag == "--rounds") {
            rounds = value;
        } else if (flag == "--refresh") {
            refresh = value;
        } else if (flag == "--label") {
            label = argv[i + 1];
        } else if (flag == "--folder") {
            folder = argv[i + 1];
        } else if (flag == "--channels") {
            channels = argv[i + 1];
        } else if (flag == "--keep") {
            keep = argv[i + 1];
        } else {
            return usageError();
        }
    }
    // The service's runs get the application's update size; the sweep's rows set their own.
    if (command == "memory" || command == "paced" || command == "idle" || command == "slaps" || command == "overlap") {
        audio::prepareOutput();
    }
    if (command == "overlap") {
        return audiobench::overlap(std::max(1, clips), std::max(1, rounds), every < 0 ? 0 : std::max(0, every), folder,
                                   channels, keep);
    }
    if (command == "memory") {
        return audiobench::memory(plays < 0 ? 5 : std::max(1, plays), std::max(1, minutes));
    }
    if (command == "slaps") {
        return audiobench::slaps(plays < 0 ? 300 : std::max(1, plays), std::max(1, minutes),
                                 every < 0 ? 350 : std::max(10, every));
    }
    if (command == "paced") {
        return audiobench::paced(std::max(1, seconds), every < 0 ? 2000 : std::max(10, every));
    }
    if (command == "idle") {
        return audiobench::idle(std::max(1, seconds));
    }
    if (command == "sweep") {
        return audiobench::sweep(argv[0], std::max(10, starts));
    }
    if (command == "sweep-row") {
        return audiobench::sweepRow(std::max(10, starts), refresh, label);
    }
    return usageError();
}
