/*
 * Runs the --sound-server benchmark by splitting it over processes. runAll owns one private
 * server, cuts the clips into its folder, then for each case and mode starts this same program
 * with --segment one or more times. parseSegment reads that command line and runSegment drives the
 * view model in the fresh process while the mix watcher, monitor recorder, quantum log and stall
 * probe record; it matches each knock to its play(), mixer start, monitor onset and graph start,
 * and writes a text figures file. runAll reads each file back line by line by tag, folds the
 * knocks into Totals keyed by kind and mode, and prints the tables.
 */
#include "SoundServerLatency.h"

#include "KnockFeed.h"
#include "KnockIdentity.h"
#include "MixWatch.h"
#include "Models/SoundPackType.h"
#include "MonitorRecorder.h"
#include "SoundServer.h"
#include "StallProbe.h"
#include "ViewModels/ThwackoViewModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <latch>
#include <map>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace serverlatency {

namespace {

using knockfeed::ms;
using knockfeed::percentile;
using knockfeed::SteadyClock;
using knockfeed::TimePoint;
using namespace std::chrono_literals;

// A sound later than this after play() and the clip's lead-in is not its clip's.
constexpr auto kOnsetWindow = 200ms;
// A knock is stall-free when no stall of the machine overlaps this long after its report, the same
// for every knock, quick or slow, so that a slow one is not set aside more often: the time the
// recording search gives a clip after play(), past nearly every heard knock's sound.
constexpr auto kStallWindow = 200ms;
// The benchmark's clips: the pain pack's, cut to their first 0.15 s (faded out over the last
// 30 ms, then 60 ms of silence), so that each clip's first sample follows silence in the monitor
// recording even with knocks 0.25 s apart, and no sound is left in the server's buffer when the
// device pauses.
constexpr const char* kClipSeconds = "0.15";

/// A case: what each knock of its processes meets. The first knock of every process meets the
/// device just after start() and counts in "first", as does the first knock after each restart.
struct Case {
    const char* name;
    // Spacings count decoded samples of 8 ms: 31 is 0.248 s, 51 is 0.408 s, 250 is 2 s, 625 is 5
    // s.
    int normalSpacing; // decoded samples (8 ms each) between knocks, normal and fast mode
    int fastSpacing;
    int knocks;    // per process
    int processes; // per mode
    // Each round calls startListening, runs the feed and stops, so the device meets a restart at
    // every round after the first.
    int rounds;    // listening started this many times per process, `knocks` each time
    // 125 samples at 8 ms is 1 s of rest before the first knock.
    int warmUp;    // decoded samples of rest after start()
    bool busy;     // another program plays through the server meanwhile
};

// At the default 150 knocks, few is 150 * 2 / 15 = 20: pause-2s sends 40, pause-5s and busy send
// 21, and first runs 20 processes of two one-knock rounds. Below 23 knocks few stays at 3.
std::vector<Case> cases(int knocks)
{
    // The whole run stays near 13 minutes. A process's first knock counts under "first", so the
    // slow cases send one more than the 20 (at 150) they count.
    const int few = std::max(3, knocks * 2 / 15);
    return {
        {"running", 31, 51, knocks, 1, 1, knockfeed::kWarmUpSamples, false}, // 0.25 s, 0.4 s
        {"pause-2s", 250, 250, 2 * few, 1, 1, knockfeed::kWarmUpSamples, false},
        {"pause-5s", 625, 625, few + 1, 1, 1, knockfeed::kWarmUpSamples, false},
        {"first", 250, 250, 1, few, 2, 125, false}, // 1 s after start(), and after a restart
        {"busy", 250, 250, few + 1, 1, 1, knockfeed::kWarmUpSamples, true},
    };
}

// Builds the list once at 150 knocks: a segment takes its knock and round counts from its own
// command line and uses only the case's spacings, warm-up and busy flag. An unknown name throws.
const Case& findCase(const std::string& name)
{
    static const std::vector<Case> all = cases(150);
    const auto found = std::find_if(all.begin(), all.end(), [&](const Case& c) { return name == c.name; });
    if (found == all.end()) {
        throw std::runtime_error("no case " + name);
    }
    return *found;
}

/// One knock's stamps, in ms from its report (NaN where there was none).
struct Knock {
    std::string kind; // its case, or first-fresh / first-restart
    double toPlay = NAN, toMixed = NAN, toMonitor = NAN;
    // Filled only when a graph start falls between play() and the end of the clip's search window.
    double toStart = NAN; // the graph's first cycle, where play() found it standing still
    bool stalled = false; // a stall of the machine overlapped kStallWindow after the report
};

/// Knocks, and why the unheard ones were: no play() answered them, or their clip was not found.
struct Count {
    std::size_t knocks = 0, unanswered = 0, unheard = 0;
    std::vector<double> toMonitor; // every knock's, NaN for the unheard

    // A knock is unanswered when it has no play(), and unheard when it has one but no onset was
    // matched, so heard() is what remains; NaN times rank as misses in at().
    void add(const Knock& k)
    {
        ++knocks;
        unanswered += std::isnan(k.toPlay) ? 1 : 0;
        unheard += !std::isnan(k.toPlay) && std::isnan(k.toMonitor) ? 1 : 0;
        toMonitor.push_back(k.toMonitor);
    }
    std::size_t heard() const { return knocks - unanswered - unheard; }
    std::string at(double p) const { return knockfeed::percentileOrMiss(toMonitor, p); }
};

struct Totals {
    Count all, unstalled; // unstalled: the knocks no stall of the machine touched
    std::vector<double> toPlay, playToMixed, mixedToMonitor, playToStart;
    std::map<double, int> quanta;
    // The machine's stalls while the case ran.
    std::size_t stalls = 0;
    double longestStall = 0, seconds = 0;

    // Every knock counts in all, and in unstalled only when no stall touched it. The timing series
    // take only answered knocks; playToMixed and mixedToMonitor take a knock only when both its
    // mixer start and its onset were found, so the two stay the same length.
    void add(const Knock& k)
    {
        all.add(k);
        if (!k.stalled) {
            unstalled.add(k);
        }
        if (std::isnan(k.toPlay)) {
            return;
        }
        toPlay.push_back(k.toPlay);
        if (!std::isnan(k.toStart)) {
            playToStart.push_back(k.toStart - k.toPlay);
        }
        if (!std::isnan(k.toMonitor) && !std::isnan(k.toMixed)) {
            playToMixed.push_back(k.toMixed - k.toPlay);
            mixedToMonitor.push_back(k.toMonitor - k.toMixed);
        }
    }
    // The most frequent quantum; on a tie max_element keeps the first, which in the ordered map is
    // the smaller. Example: {5.33: 9, 21.33: 5} gives 5.33. NaN when no cycle was logged.
    double quantum() const
    {
        return quanta.empty() ? NAN : std::max_element(quanta.begin(), quanta.end(), [](const auto& a, const auto& b) {
                                          return a.second < b.second;
                                      })->first;
    }
};

// RUSAGE_CHILDREN covers only children already waited for, which std::system does for each segment
// process and sox run, so the figure grows after each one returns. User and system time are
// summed: 1 s and 250000 µs give 1250 ms.
double childrenCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

/// The pain pack's clips, cut short, in `folder`.
void makeClips(const std::filesystem::path& folder)
{
    // Only .mp3 files are cut. sox trims each to 0.15 s, fades out over the last 0.03 s and pads
    // 0.06 s of silence at the end; any sox failure throws.
    std::filesystem::create_directories(folder);
    const auto pack = std::filesystem::path(THWACKO_SOURCE_DIR) / "resources" / "Audio" / "pain";
    for (const auto& entry : std::filesystem::directory_iterator(pack)) {
        if (entry.path().extension() != ".mp3") {
            continue;
        }
        const std::string command = "sox -q '" + entry.path().string() + "' '" +
                                    (folder / entry.path().filename()).string() + "' trim 0 " + kClipSeconds +
                                    " fade t 0 " + kClipSeconds + " 0.03 pad 0 0.06";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("cannot cut the clips (sox with MP3 support, from scripts/setup): " + command);
        }
    }
}

/// A thread per CPU that spins while no other thread wants the CPU.
class Spinners {
public:
    // hardware_concurrency may return 0, hence at least one thread. Each thread tries SCHED_IDLE,
    // where it runs only when nothing else wants the CPU. A thread that cannot lower itself flags
    // failed_ and ends without spinning. Each thread touches ready only before count_down, so the
    // local latch may go out of scope once wait returns. failed() is therefore settled when the
    // constructor returns.
    Spinners()
    {
        const unsigned count = std::max(1u, std::thread::hardware_concurrency());
        std::latch ready(count);
        for (unsigned i = 0; i < count; ++i) {
            threads_.emplace_back([this, &ready] {
                const sched_param lowest{};
                const bool lowered = ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &lowest) == 0;
                if (!lowered) {
                    failed_ = true;
                }
                ready.count_down();
                while (lowered && !stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
        ready.wait();
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;
    ~Spinners()
    {
        // The spinning threads check stop_ on each pass, so they end and can be joined.
        stop_ = true;
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    bool failed() const { return failed_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::vector<std::thread> threads_;
};

void printRow(const std::string& name, const char* mode, const Totals& t)
{
    const Count& c = t.all;
    // nopl and nofnd are the unanswered and unheard counts; the graph start column shows how many
    // knocks had one.
    std::printf("%-13s %-6s %6zu %5zu %5zu | %6.2f %6.2f | %4zu %6.2f %6.2f | %6.2f %6.2f | %6.2f %6.2f | %6s %6s "
                "%6s | %5.2f\n",
                name.c_str(), mode, c.knocks, c.unanswered, c.unheard, percentile(t.toPlay, 0.5),
                percentile(t.toPlay, 0.99), t.playToStart.size(), percentile(t.playToStart, 0.5),
                percentile(t.playToStart, 0.99), percentile(t.playToMixed, 0.5), percentile(t.playToMixed, 0.99),
                percentile(t.mixedToMonitor, 0.5), percentile(t.mixedToMonitor, 0.99), c.at(0.5).c_str(),
                c.at(0.9).c_str(), c.at(0.99).c_str(), t.quantum());
    std::fflush(stdout);
}

} // namespace

// Needs six values after --segment: with --segment at i = 1, argc must be at least 8. i is left on
// the last value taken, so main's loop continues past it. Knocks and rounds are clamped to at
// least 1.
bool parseSegment(int argc, char** argv, int& i, Segment& segment)
{
    if (i + 6 >= argc) {
        return false;
    }
    segment.caseName = argv[++i];
    segment.mode = argv[++i];
    segment.knocks = std::max(1, std::atoi(argv[++i]));
    segment.rounds = std::max(1, std::atoi(argv[++i]));
    segment.serverDir = argv[++i];
    segment.out = argv[++i];
    return true;
}

int runSegment(const Segment& segment, const foundation::Bundle& bundle, const std::filesystem::path& home)
{
    const Case& c = findCase(segment.caseName);
    const bool fast = segment.mode == "fast";
    // The spacing comes from the case by mode, and the warm-up from the case.
    const knockfeed::Mode mode{fast ? "fast" : "normal", fast, fast ? c.fastSpacing : c.normalSpacing, 0, c.warmUp};
    // Attaches to the folder runAll's server made, without owning or stopping it. The environment
    // pointing OpenAL Soft's pulse backend at it was set in the parent before it spawned this
    // process, and main's setenv does not overwrite ALSOFT_DRIVERS.
    const soundserver::Server server(std::filesystem::path(THWACKO_SOURCE_DIR) / "bench" / "sound-server",
                                     segment.serverDir);
    // Half of SoundLatency.cpp's tail, since each case here sends fewer knocks.
    constexpr int kTailReports = 500;
    knockfeed::Rig rig(mode, segment.knocks, kTailReports, home);
    auto player = std::make_unique<mixwatch::StampedService>();
    mixwatch::StampedService& audio = *player;
    knockfeed::KnockTap tap;
    audio.onPlay = [&tap](double amplitude) { tap.notePlay(amplitude); };
    auto deps = knockfeed::dependencies(rig.feed, std::move(player), rig.defaults, bundle, rig.center);
    AccelerometerService& sensor = *deps.accelerometer;
    ThwackoViewModel vm(std::move(deps));
    // The custom pack points at the clips makeClips cut, so every play() sounds a short clip with
    // silence after it.
    vm.setSelectedMode(SoundPackType::custom);
    vm.setCustomDirectory(segment.serverDir / "clips");

    std::vector<double> quanta;
    std::vector<TimePoint> onsets, graphStarts;
    bool recorderRealTime = false;
    std::vector<mixwatch::Start> starts;
    std::vector<soundserver::StallProbe::Stall> stalls;
    bool probeRealTime = false;
    const TimePoint began = SteadyClock::now();
    {
        // The recorders are up before the first round and are stopped only after the last, each in
        // turn; the stall probe is built first and finished last, so it covers the whole segment.
        soundserver::StallProbe probe;
        soundserver::QuantumLog quantumLog(server, segment.caseName + "-" + segment.mode);
        soundserver::MonitorRecorder recorder("bench");
        mixwatch::MixWatcher watcher;
        // rig.feed.knocks collects the knocks of every round in one list, segment.knocks per
        // round, which the restart test below relies on.
        for (int round = 0; round < segment.rounds; ++round) {
            knockfeed::startListening(vm, mode, "SoundLatency");
            tap.attach(sensor, rig.feed);
            rig.feed.run();
            vm.stop();
        }
        std::this_thread::sleep_for(100ms); // the last clip's samples reach the recorder
        watcher.finish();
        starts = watcher.starts();
        quanta = quantumLog.finish();
        recorder.stop();
        onsets = recorder.onsets();
        graphStarts = recorder.graphStarts();
        recorderRealTime = recorder.realTime();
        stalls = probe.finish();
        probeRealTime = probe.realTime();
    }
    // The span the stall count covers, for stalls a minute in runAll.
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - began).count();

    const auto& knocks = rig.feed.knocks;
    const auto& plays = audio.plays;
    std::map<std::filesystem::path, double> leadIns;
    const std::vector<std::ptrdiff_t> answers = knockfeed::firstPlays(tap, knocks.size());
    std::ofstream out(segment.out);
    // Each knock is written as one "knock" line: kind, the four times in ms from its report (nan
    // where absent), and the stalled flag.
    for (std::size_t k = 0; k < knocks.size(); ++k) {
        Knock knock;
        // Another program's stream changes what the first knock meets: it stays in its case.
        if (k == 0) {
            knock.kind = c.busy ? std::string(c.name) + "-first" : "first-fresh";
        } else {
            // Example: 2 knocks and 2 rounds give first-fresh, the case, first-restart, the case;
            // the first case's 1 knock and 2 rounds give first-fresh, first-restart.
            knock.kind = k % static_cast<std::size_t>(segment.knocks) == 0 ? "first-restart" : c.name;
        }
        const TimePoint at = knocks[k];
        if (answers[k] != knockfeed::KnockTap::kNone) {
            const auto play = plays.begin() + answers[k];
            knock.toPlay = ms(*play - at);
            // Whatever sounds after the next play() may be that one's clip, whichever knock it answers.
            const TimePoint nextPlay = std::next(play) != plays.end() ? *std::next(play) : TimePoint::max();
            // The search ends at the next play() or 200 ms after this one, whichever is first.
            const TimePoint until = std::min(nextPlay, *play + kOnsetWindow);
            const auto start = std::find_if(starts.begin(), starts.end(), [&](const mixwatch::Start& s) {
                return s.mixed >= *play && s.mixed < until;
            });
            // The first onset at or after play(); it is accepted only below the limit tested
            // further down.
            const auto onset = std::lower_bound(onsets.begin(), onsets.end(), *play);
            if (const auto graphStart = std::lower_bound(graphStarts.begin(), graphStarts.end(), *play);
                graphStart != graphStarts.end() && *graphStart < until) {
                knock.toStart = ms(*graphStart - at);
            }
            // audio.files holds one file per play(), in the same order as plays, so the play's
            // index picks its clip.
            const auto& file = audio.files[std::size_t(play - plays.begin())];
            // Each file's lead-in is decoded once per segment and kept in ms.
            if (!leadIns.contains(file)) {
                leadIns[file] = soundserver::leadInSeconds(file) * 1000.0;
            }
            if (start != starts.end()) {
                knock.toMixed = ms(start->mixed - at);
            }
            // The clip's sound begins after its lead-in, which is not silence to the mixer.
            const auto lead = std::chrono::duration_cast<SteadyClock::duration>(
                std::chrono::duration<double, std::milli>(leadIns[file]));
            // Example: play() 3 ms after the report, a lead-in of 12 ms and an onset 40 ms after
            // the report give toMonitor 28 ms; the onset had to come before play() plus 212 ms and
            // before the next play().
            if (onset != onsets.end() && *onset < std::min(nextPlay, *play + lead + kOnsetWindow)) {
                knock.toMonitor = ms(*onset - at) - leadIns[file];
            }
        }
        // A stall from s.from to s.to overlaps the window [at, at + 200 ms) when it begins before
        // the window ends and ends after the knock. Example: a stall from 150 to 160 ms after the
        // report counts; one ending exactly at the report does not.
        knock.stalled = std::any_of(stalls.begin(), stalls.end(), [&](const soundserver::StallProbe::Stall& s) {
            return s.from < at + kStallWindow && s.to > at;
        });
        out << "knock " << knock.kind << ' ' << knock.toPlay << ' ' << knock.toMixed << ' ' << knock.toMonitor << ' '
            << knock.toStart << ' ' << knock.stalled << '\n';
    }
    // Every stamp, in ms from the first knock, for a closer look.
    const TimePoint zero = knocks.empty() ? TimePoint{} : knocks.front();
    using Stamps = const std::vector<TimePoint>*;
    for (const auto& [tag, stamps] :
         {std::pair<const char*, Stamps>{"knocks", &knocks}, std::pair<const char*, Stamps>{"plays", &plays},
          std::pair<const char*, Stamps>{"onsets", &onsets}, std::pair<const char*, Stamps>{"graph", &graphStarts}}) {
        out << tag;
        for (const TimePoint t : *stamps) {
            out << ' ' << ms(t - zero);
        }
        out << '\n';
    }
    out << "mixed";
    for (const auto& start : starts) {
        out << ' ' << ms(start.mixed - zero);
    }
    out << '\n';
    // 1 only when both the recorder and the stall probe got real-time priority.
    out << "realtime " << (recorderRealTime && probeRealTime) << '\n';
    const knockfeed::PlayTally tally = knockfeed::tallyPlays(tap, answers, knocks, plays);
    out << "plays " << tally.plays << ' ' << tally.unmatched << ' ' << tally.others << ' ' << tally.overtaken << '\n';
    double longest = 0;
    for (const auto& stall : stalls) {
        longest = std::max(longest, ms(stall.to - stall.from));
    }
    // The stall count, the longest stall in ms and the segment's seconds, for the stall table.
    out << "stalls " << stalls.size() << ' ' << longest << ' ' << seconds << '\n';
    // The graph's cycle while a client was in it, for the case's quantum.
    out << "quanta";
    for (double q : quanta) {
        out << ' ' << q;
    }
    out << '\n';
    return 0;
}

// The owning server is built first, so its environment settings are in place before the spinning
// threads start and before any segment process is spawned.
int runAll(const char* self, int knocks, bool awake)
{
    const soundserver::Server server(std::filesystem::path(THWACKO_SOURCE_DIR) / "bench" / "sound-server");
    std::optional<Spinners> spinners;
    // Spinners are made only with --awake; if any thread could not be lowered, the run stops
    // before any case and the server is stopped on return.
    if (awake && spinners.emplace().failed()) {
        std::fprintf(stderr, "SoundLatency: cannot lower the spinning threads to SCHED_IDLE\n");
        return 1;
    }
    try {
        // The clips go into the server folder, which every segment takes as its custom pack's
        // directory.
        makeClips(server.dir() / "clips");
        std::printf("Report arrival to the clip's first sample at the null sink's monitor of a private PipeWire\n"
                    "(PulseAudio server), stamped with the graph's clock by a passive stream in the graph's\n"
                    "cycle; through ThwackoViewModel and AudioPlayerService on OpenAL Soft's \"pulse\" backend;\n"
                    "the pain pack's clips cut to %s s.%s\n\n",
                    kClipSeconds,
                    awake ? "\nEvery CPU kept out of its idle state by a spinning SCHED_IDLE thread (--awake)." : "");
        std::printf("%-13s %-6s %6s %5s %5s | %13s | %18s | %13s | %13s | %20s | %5s\n", "case", "mode", "knocks",
                    "nopl", "nofnd", "report->play", "play->graph start", "play->mixed", "mixed->monitor",
                    "report->monitor", "quant");
        std::printf("%-13s %-6s %6s %5s %5s | %6s %6s | %4s %6s %6s | %6s %6s | %6s %6s | %6s %6s %6s | %5s\n", "", "",
                    "", "", "", "p50", "p99", "n", "p50", "p99", "p50", "p99", "p50", "p99", "p50", "p90", "p99", "ms");
        std::fflush(stdout);
        // Keys are a kind or case name, a space and the mode, such as "first-restart fast".
        std::map<std::string, Totals> totals; // by kind and mode
        std::vector<std::string> costs;
        std::size_t plays = 0, unmatched = 0, others = 0, overtaken = 0;
        bool recorderLate = false; // a recorder or stall probe ran without real-time priority
        for (const Case& c : cases(knocks)) {
            for (const char* mode : {"normal", "fast"}) {
                // CPU use is read before the case and again after its last process, to give ms per
                // second for this case alone.
                const double serverBefore = server.cpuMs(), appBefore = childrenCpuMs();
                const auto wallBefore = SteadyClock::now();
                std::optional<soundserver::OtherPlayer> other;
                // The other player lives across all of the case's processes and is ended before
                // the CPU figures are taken.
                if (c.busy) {
                    other.emplace();
                }
                for (int p = 0; p < c.processes; ++p) {
                    // Every process writes the same file; it is read right after that process
                    // returns, before the next overwrites it.
                    const std::filesystem::path out = server.dir() / "segment.figures";
                    const std::string command = std::string(self) + " --segment " + c.name + " " + mode + " " +
                                                std::to_string(c.knocks) + " " + std::to_string(c.rounds) + " " +
                                                server.dir().string() + " " + out.string();
                    if (std::system(command.c_str()) != 0) {
                        throw std::runtime_error(std::string("the ") + c.name + " " + mode + " process failed");
                    }
                    std::ifstream in(out);
                    for (std::string line; std::getline(in, line);) {
                        std::istringstream fields(line);
                        std::string tag;
                        fields >> tag;
                        if (tag == "knock") {
                            Knock k;
                            // The times are read as strings and parsed by strtod, which accepts
                            // the "nan" written for a missing time where >> into a double would
                            // fail and stop the line.
                            std::string values[4];
                            int stalled = 0;
                            fields >> k.kind >> values[0] >> values[1] >> values[2] >> values[3] >> stalled;
                            k.stalled = stalled != 0;
                            k.toPlay = std::strtod(values[0].c_str(), nullptr);
                            k.toMixed = std::strtod(values[1].c_str(), nullptr);
                            k.toMonitor = std::strtod(values[2].c_str(), nullptr);
                            k.toStart = std::strtod(values[3].c_str(), nullptr);
                            // Each knock counts under its own kind. A knock of a first kind also
                            // counts under "first", and busy-first also under its case: busy-first
                            // goes to both "busy-first normal" and "busy normal".
                            totals[k.kind + " " + mode].add(k);
                            // The case lines count every knock a case sent; a process's first
                            // knock meets a freshly started device, and counts under "first".
                            if (k.kind.starts_with("first")) {
                                totals[std::string("first ") + mode].add(k);
                            } else if (k.kind != c.name) {
                                totals[std::string(c.name) + " " + mode].add(k);
                            }
                        } else if (tag == "plays") {
                            std::size_t n = 0, u = 0, o = 0, late = 0;
                            fields >> n >> u >> o >> late;
                            plays += n;
                            unmatched += u;
                            others += o;
                            overtaken += late;
                        } else if (tag == "realtime") {
                            int on = 0;
                            fields >> on;
                            recorderLate = recorderLate || on == 0;
                        } else if (tag == "stalls") {
                            // Stall counts and seconds add up over all of a case's processes,
                            // under the case's key only.
                            Totals& t = totals[std::string(c.name) + " " + mode];
                            std::size_t count = 0;
                            double longest = 0, seconds = 0;
                            fields >> count >> longest >> seconds;
                            t.stalls += count;
                            t.longestStall = std::max(t.longestStall, longest);
                            t.seconds += seconds;
                        } else if (tag == "quanta") {
                            Totals& t = totals[std::string(c.name) + " " + mode];
                            for (double q = 0; fields >> q;) {
                                // Quanta outside 0 to 1000 ms are dropped.
                                if (q > 0 && q < 1000) { // the profiler's first cycle may carry no figure
                                    ++t.quanta[q];
                                }
                            }
                        }
                    }
                }
                other.reset();
                const double seconds = std::chrono::duration<double>(SteadyClock::now() - wallBefore).count();
                char line[160];
                // Example: 1200 ms of CPU over a 60 s case prints 20.00.
                std::snprintf(line, sizeof line, "  %-9s %-6s %6.2f / %6.2f", c.name, mode,
                              (childrenCpuMs() - appBefore) / seconds, (server.cpuMs() - serverBefore) / seconds);
                costs.push_back(line);
                // The first case prints its two kinds and their union; busy prints its steady
                // knocks and its first knocks; the other cases print one row.
                const std::vector<std::string> kinds =
                    std::string(c.name) == "first" ? std::vector<std::string>{"first-fresh", "first-restart", "first"}
                    : c.busy                       ? std::vector<std::string>{c.name, std::string(c.name) + "-first"}
                                                   : std::vector<std::string>{c.name};
                for (const std::string& kind : kinds) {
                    printRow(kind, mode, totals[kind + " " + mode]);
                }
            }
        }
        std::printf("\nThe first knock of every process (3 s after start()) and of every restart counts under\n"
                    "first-fresh / first-restart, whatever the case. Every knock counts: nopl, no play() answered\n"
                    "it; nofnd, its clip was not found in the recording within 200 ms of play() and its lead-in.\n"
                    "report->monitor is taken over every knock, the unheard ranked last (\"miss\" where a\n"
                    "percentile falls on one). play->graph start: for the n knocks whose play() found the graph\n"
                    "standing still (the sink idle or suspended, or the graph stalled for 20 ms or more), until\n"
                    "its next cycle. quant: the graph's most common cycle. Each play() goes to the knock whose\n"
                    "sample made it (%zu plays; %zu matched no sample, %zu were a knock's second or came before\n"
                    "any knock; %zu came after the next knock's report).\n",
                    plays, unmatched, others, overtaken);
        std::printf("\nThe machine's stalls (a real-time thread due every 1 ms woke 5 ms or more late), and\n"
                    "report->monitor of the knocks none of them overlapped in the %lld ms after the report:\n",
                    static_cast<long long>(kStallWindow.count()));
        std::printf("%-9s %-6s | %6s %7s %10s | %6s %7s %5s %5s | %6s %6s %6s\n", "case", "mode", "stalls", "per min",
                    "longest ms", "knocks", "stalled", "nopl", "nofnd", "p50", "p90", "p99");
        for (const char* name : {"running", "pause-2s", "pause-5s", "first", "busy"}) {
            for (const char* mode : {"normal", "fast"}) {
                const Totals& t = totals[std::string(name) + " " + mode];
                const Count& u = t.unstalled;
                // stalled is all knocks less the unstalled; stalls per minute is NaN when the case
                // logged no seconds.
                std::printf("%-9s %-6s | %6zu %7.1f %10.1f | %6zu %7zu %5zu %5zu | %6s %6s %6s\n", name, mode, t.stalls,
                            t.seconds > 0 ? double(t.stalls) * 60.0 / t.seconds : NAN, t.longestStall, u.knocks,
                            t.all.knocks - u.knocks, u.unanswered, u.unheard, u.at(0.5).c_str(), u.at(0.9).c_str(),
                            u.at(0.99).c_str());
            }
        }
        std::size_t stalls = 0;
        double stallSeconds = 0;
        // Only case keys carry stalls and seconds, so kind keys add nothing here.
        for (const auto& [name, t] : totals) {
            stalls += t.stalls;
            stallSeconds += t.seconds;
        }
        std::printf("all cases: %zu stalls in %.1f min, %.1f a minute\n", stalls, stallSeconds / 60.0,
                    stallSeconds > 0 ? double(stalls) * 60.0 / stallSeconds : NAN);
        if (recorderLate) {
            std::printf("\nThe recorder or the stall probe could not run at a real-time priority in some processes\n"
                        "(it needs the privilege): a late recorder may lose a clip's first samples and make its\n"
                        "figure late, and a late probe sees stalls of its own.\n");
        }
        std::printf("\nCPU, ms per second of each case: the benchmark's processes / the server's\n");
        for (const std::string& line : costs) {
            std::printf("%s\n", line.c_str());
        }
        std::printf("\n");
        // One line per case and mode, of all knocks including stalled ones, in a fixed form that
        // is easy to pick out of the output.
        for (const char* name : {"running", "pause-2s", "pause-5s", "first", "busy"}) {
            for (const char* mode : {"normal", "fast"}) {
                const Totals& t = totals[std::string(name) + " " + mode];
                std::printf("case %s %s knocks %zu heard %zu p50 %s p90 %s p99 %s\n", name, mode, t.all.knocks,
                            t.all.heard(), t.all.at(0.5).c_str(), t.all.at(0.9).c_str(), t.all.at(0.99).c_str());
            }
        }
    } catch (const std::exception& e) { // the server stops on the way out
        std::fprintf(stderr, "SoundLatency: %s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace serverlatency
