// Time from a sensor report's arrival to the clip's first sample at the sound device, through a
// real view model and the real audio service on OpenAL Soft's null backend (or the backend that
// ALSOFT_DRIVERS names), or with --sound-server to the first sample at a real sound server's
// monitor (SoundServerLatency.h).
// The feed is SlapLatency's: a 1 ms precise timer delivers 1000 reports a second through the
// in-memory sensor, with one knock every 0.25 s (0.4 s in fast mode) at a random phase of the
// processing tick. The pack is the shipped "pain" pack.
//
// Three stamps per knock:
//   report   the knock's report is handed to the sensor backend
//   play     the view model calls the audio service's play()
//   mixed    a watcher thread sees the clip's OpenAL source advance: the mixer has rendered the
//            update that holds the clip's first sample (polled every 0.2 ms)
// and the device latency OpenAL Soft reports for that source at that moment
// (AL_SAMPLE_OFFSET_LATENCY_SOFT: the time from the mixer to the device's output).
// "At the device" is mixed + latency.
//
// Usage: SoundLatency [--knocks N] [--isolated] [--sound-server [--awake]]
//   N knocks per mode, default 250 (150 for the running case with --sound-server). --isolated
//   adds a run of normal-mode knocks 1.5 s apart: each clip has ended and the idle device has
//   been paused before the next knock, so every clip waits for the device to resume. --awake keeps
//   every CPU busy at the lowest priority meanwhile (SoundServerLatency.h).
#include "KnockFeed.h"
#include "KnockIdentity.h"
#include "MixWatch.h"
#include "SoundServerLatency.h"
#include "ViewModels/ThwackoViewModel.h"
#include "platform/audio/OutputSetup.h"
#include "platform/qt/QtMainQueue.h"
#include "support/TempDir.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace knockfeed;
using namespace std::chrono_literals;

constexpr int kTailReports = 1000;

struct RunResult {
    std::vector<TimePoint> knocks;
    std::vector<TimePoint> plays;
    std::vector<std::ptrdiff_t> answers; // each knock's play() (an index into plays), or none
    std::vector<mixwatch::Start> starts;
    knockfeed::PlayTally tally;
};

RunResult runMode(const Mode& mode, int knocks, const foundation::Bundle& bundle, const std::filesystem::path& home)
{
    knockfeed::Rig rig(mode, knocks, kTailReports, home);
    knockfeed::Feed& feed = rig.feed;
    auto player = std::make_unique<mixwatch::StampedService>();
    mixwatch::StampedService& audio = *player;
    knockfeed::KnockTap tap;
    audio.onPlay = [&tap](double amplitude) { tap.notePlay(amplitude); };
    auto deps = knockfeed::dependencies(feed, std::move(player), rig.defaults, bundle, rig.center);
    AccelerometerService& sensor = *deps.accelerometer;
    ThwackoViewModel vm(std::move(deps));
    RunResult result;
    {
        mixwatch::MixWatcher watcher;
        knockfeed::startListening(vm, mode, "SoundLatency");
        tap.attach(sensor, feed);
        feed.run();
        vm.stop();
        watcher.finish();
        result.starts = watcher.starts();
    }
    result.knocks = feed.knocks;
    result.plays = audio.plays;
    result.answers = knockfeed::firstPlays(tap, result.knocks.size());
    result.tally = knockfeed::tallyPlays(tap, result.answers, result.knocks, result.plays);
    return result;
}

struct Figures {
    std::size_t knocks = 0, answered = 0, sounded = 0;
    std::vector<double> toPlay, toMixed, latency;
    std::vector<double> toDevice; // every knock's, NaN for one that did not sound
};

Figures analyse(const RunResult& run)
{
    Figures f;
    f.knocks = run.knocks.size();
    f.toDevice.assign(run.knocks.size(), NAN);
    for (std::size_t k = 0; k < run.knocks.size(); ++k) {
        const TimePoint knock = run.knocks[k];
        if (run.answers[k] == knockfeed::KnockTap::kNone) {
            continue;
        }
        const auto play = run.plays.begin() + run.answers[k];
        ++f.answered;
        f.toPlay.push_back(ms(*play - knock));
        const TimePoint nextPlay = std::next(play) != run.plays.end() ? *std::next(play) : TimePoint::max();
        const auto start = std::find_if(run.starts.begin(), run.starts.end(), [&](const mixwatch::Start& s) {
            return s.mixed >= *play && s.mixed < nextPlay;
        });
        if (start == run.starts.end()) {
            continue;
        }
        ++f.sounded;
        f.toMixed.push_back(ms(start->mixed - *play));
        f.latency.push_back(start->latencyMs);
        f.toDevice[k] = ms(start->mixed - knock) + start->latencyMs;
    }
    return f;
}

void printHeader(int knocks)
{
    std::printf("Report arrival to the clip's first sample at the device, through ThwackoViewModel and\n"
                "AudioPlayerService on OpenAL Soft's \"%s\" backend; %d knocks per mode, pain pack\n\n",
                std::getenv("ALSOFT_DRIVERS"), knocks);
    std::printf("%-8s %6s %8s %7s | %15s | %15s | %15s | %15s\n", "mode", "knocks", "answered", "sounded",
                "report->play", "play->mixed", "device latency", "report->device");
    std::printf("%-8s %6s %8s %7s | %7s %7s | %7s %7s | %7s %7s | %7s %7s\n", "", "", "", "", "p50", "p99", "p50",
                "p99", "p50", "p99", "p50", "p99");
    std::fflush(stdout);
}

void printRow(const char* name, const Figures& f)
{
    std::printf("%-8s %6zu %8zu %7zu | %7.2f %7.2f | %7.2f %7.2f | %7.2f %7.2f | %7s %7s\n", name, f.knocks, f.answered,
                f.sounded, percentile(f.toPlay, 0.5), percentile(f.toPlay, 0.99), percentile(f.toMixed, 0.5),
                percentile(f.toMixed, 0.99), percentile(f.latency, 0.5), percentile(f.latency, 0.99),
                knockfeed::percentileOrMiss(f.toDevice, 0.5).c_str(),
                knockfeed::percentileOrMiss(f.toDevice, 0.99).c_str());
    std::fflush(stdout);
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: SoundLatency [--knocks N] [--isolated] [--sound-server [--awake]]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    int knocks = 0;
    bool isolated = false;
    bool withServer = false;
    bool awake = false;
    std::optional<serverlatency::Segment> segment;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--knocks" && i + 1 < argc) {
            knocks = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--isolated") {
            isolated = true;
        } else if (arg == "--sound-server") {
            withServer = true;
        } else if (arg == "--awake") {
            awake = true;
        } else if (arg == "--segment") { // internal: one process of a --sound-server case
            segment.emplace();
            if (!serverlatency::parseSegment(argc, argv, i, *segment)) {
                usage();
            }
        } else {
            usage();
        }
    }
    if (awake && !withServer) {
        usage();
    }
    if (withServer) {
        return serverlatency::runAll(argv[0], knocks > 0 ? knocks : 150, awake);
    }
    knocks = knocks > 0 ? knocks : 250;
    std::vector<Mode> modes = {{"normal", false, 31}, {"fast", true, 51}};
    if (isolated) {
        modes.push_back({"isolated", false, 187});
    }

    // The application's output settings go into the environment before any thread starts; a
    // segment's process has the server's in it already.
    ::setenv("ALSOFT_DRIVERS", "null", 0);
    audio::prepareOutput();
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("thwacko.slaps.info=false");

    QObject mainContext;
    platform::ScopedQtMainQueue mainQueue(&mainContext);
    testsupport::TempDir dir;
    const foundation::Bundle bundle(std::filesystem::path(THWACKO_SOURCE_DIR) / "resources", dir.path().string());

    if (segment) {
        return serverlatency::runSegment(*segment, bundle, dir.path());
    }
    printHeader(knocks);
    knockfeed::PlayTally tally;
    for (const Mode& mode : modes) {
        const RunResult run = runMode(mode, knocks, bundle, dir.path());
        printRow(mode.name, analyse(run));
        tally += run.tally;
    }
    std::printf("\nreport->device is taken over every knock, those that did not sound ranked last (\"miss\"\n"
                "where a percentile falls on one). Each play() goes to the knock whose sample made it (%zu\n"
                "plays; %zu matched no sample, %zu were a knock's second or came before any knock; %zu came\n"
                "after the next knock's report).\n"
                "Not included: what a sound server (PipeWire, PulseAudio) and the sound card add after\n"
                "the device OpenAL Soft writes to.\n",
                tally.plays, tally.unmatched, tally.others, tally.overtaken);
    return 0;
}
