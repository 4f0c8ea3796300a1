#pragma once
// The sensor feed the latency programs share: a script of 1 ms report slots (rest, a few reports
// of another length that shift the next knock's phase, and knocks), delivered by a 1 ms precise
// timer through the in-memory sensor, and a view model wired to it over fakes.
//
// A knock rings down as the shipped recording's knocks do (tools/make-replay), its peak on a report
// the service decodes: a slap moves the chassis for tens of milliseconds. A knock of one report,
// which no hand makes, is lost whenever its one decoded sample falls within the detector's 0.01 s
// spacing after another event (made by the sample before it, 8 ms earlier); a ringing one is then
// answered by its next sample.
//
// Each knock's peak carries a mark of its own (kMarkSteps). Unmarked, the feed repeats itself, and
// once the detector's filter has forgotten the warm-up every knock's samples, and so the magnitude
// that names a knock (KnockIdentity.h), repeat bit for bit.
#include "Services/AccelerometerService.h"
#include "Services/ClipPlayer.h"
#include "Services/LidClamshellMonitor.h"
#include "Services/PowerSourceMonitor.h"
#include "Services/USBVolumeMonitor.h"
#include "ViewModels/ThwackoViewModel.h"
#include "support/FakeHid.h"
#include "support/FakeSystemMonitors.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace knockfeed {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

constexpr int kWarmUpSamples = 375; // 3 s of rest before the first knock

struct Mode {
    const char* name;
    bool fast;
    int knockSpacingSamples;           // decoded samples between knocks (8 reports each), before the phase shift
    int secondKnockSpacingSamples = 0; // before the second knock instead, when set
    int warmUpSamples = kWarmUpSamples;
};

/// What is in each millisecond slot of the feed.
enum class Slot : std::uint8_t { quiet, other, knock };

// g: a laptop at rest, slightly tilted
constexpr double kRestX = 0.021, kRestY = -0.034, kRestZ = 0.9992;

constexpr int kMaxPhaseShift = 9;     // other reports before a knock: 0..9 ms
constexpr double kKnockG = 0.3;       // a knock's peak along z
constexpr double kRingHz = 20.0;      // as the shipped recording's knocks
constexpr double kRingDecayS = 0.050; // 5 % left after 150 ms
constexpr int kRingReports = 400;
// Each knock's peak carries a mark: 0..15 sensor units (0.23 mg at most) added to x and to y,
// under the 1 mg of noise on every other report, so that no slap changes: with the marks, no
// detector event of 0.1 g or more, or within 150 ms of a knock, comes or goes (a mark on z, the
// knock's own axis, moved events of 0.1 g). A mark comes round again after 256 knocks (a minute).
constexpr int kMarkSteps = 16;
constexpr double kMinAmplitude = 0.1; // the knock's filtered magnitude is about 0.28 g
constexpr int kCooldownMs = 100;      // fast mode raises it to 350 ms
constexpr auto kAnswerWindow = std::chrono::milliseconds(100);

/// `tailReports` of rest follow the last knock, so that it can still be answered.
inline std::vector<Slot> makeScript(const Mode& mode, int knocks, int tailReports, std::mt19937& random)
{
    std::uniform_int_distribution<int> shift(0, kMaxPhaseShift);
    std::vector<Slot> script(static_cast<std::size_t>(mode.warmUpSamples * AccelerometerService::imuDecimation),
                             Slot::quiet);
    for (int k = 0; k < knocks; ++k) {
        const auto others = static_cast<std::size_t>(shift(random));
        const int spacing =
            k == 1 && mode.secondKnockSpacingSamples > 0 ? mode.secondKnockSpacingSamples : mode.knockSpacingSamples;
        // The knock is the last of the interval's 8·G counted reports, so it is one the service decodes;
        // the other reports come just before it, so that the service decodes its ringing every 8 ms.
        script.insert(script.end(), static_cast<std::size_t>(spacing * AccelerometerService::imuDecimation - 1),
                      Slot::quiet);
        script.insert(script.end(), others, Slot::other);
        script.push_back(Slot::knock);
    }
    script.insert(script.end(), static_cast<std::size_t>(tailReports), Slot::quiet);
    return script;
}

/// Plays a script into the in-memory sensor on the Qt event loop.
class Feed {
public:
    Feed(std::vector<Slot> script, std::mt19937& random)
        : script_(std::move(script))
    {
        // Quiet reports: the laptop at rest with sensor noise.
        std::normal_distribution<double> noise(0.0, 0.001);
        for (int i = 0; i < 4096; ++i) {
            quiet_.push_back(
                testsupport::sensorReportG(kRestX + noise(random), kRestY + noise(random), kRestZ + noise(random)));
        }
        for (int i = 0; i < kRingReports; ++i) {
            const double t = i / 1000.0;
            const double ring = kKnockG * std::exp(-t / kRingDecayS) * std::cos(2.0 * std::numbers::pi * kRingHz * t);
            // The peak (markedPeak()) is exact, so that knocks differ only by their marks.
            const double scale = i == 0 ? 0.0 : 1.0;
            const double x = scale * noise(random), y = scale * noise(random), z = scale * noise(random);
            ring_.push_back(testsupport::sensorReportG(kRestX + x, kRestY + y, kRestZ + ring + z));
        }
        sensor->services = {testsupport::FakeHidService::sensor(1)};
    }

    std::shared_ptr<testsupport::FakeHidBackend> sensor = std::make_shared<testsupport::FakeHidBackend>();
    std::vector<TimePoint> knocks; // when each knock's report was handed to the sensor
    std::size_t maxBurst = 0;      // the most reports one wake-up delivered
    double seconds = 0;            // how long the feed ran

    std::size_t size() const { return script_.size(); }

    /// Runs the feed to its end; `beforeEach` runs at each wake-up before the due reports go out.
    void run(const std::function<void()>& beforeEach = {})
    {
        knocks.reserve(static_cast<std::size_t>(std::count(script_.begin(), script_.end(), Slot::knock)));
        // Let the ready job run before the first report, as the device would be ready by then.
        QCoreApplication::processEvents();
        QEventLoop loop;
        QTimer feed;
        feed.setTimerType(Qt::PreciseTimer);
        feed.setInterval(1);
        std::size_t delivered = 0;
        std::size_t quietIndex = 0;
        std::size_t sinceKnock = ring_.size(); // reports since the last knock began
        const TimePoint start = SteadyClock::now();
        QObject::connect(&feed, &QTimer::timeout, [&] {
            if (beforeEach) {
                beforeEach();
            }
            const TimePoint now = SteadyClock::now();
            // Every report whose millisecond has begun is due; a late wake-up catches up.
            const auto due = std::min(
                script_.size(),
                static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()) +
                    1);
            if (due > delivered) {
                maxBurst = std::max(maxBurst, due - delivered);
            }
            for (; delivered < due; ++delivered, ++sinceKnock) {
                switch (script_[delivered]) {
                case Slot::quiet:
                    if (sinceKnock < ring_.size()) {
                        sensor->deliver(ring_[sinceKnock]);
                        break;
                    }
                    sensor->deliver(quiet_[quietIndex++ % quiet_.size()]);
                    break;
                case Slot::other:
                    sensor->deliver(other_);
                    break;
                case Slot::knock:
                    knocks.push_back(SteadyClock::now());
                    sensor->deliver(markedPeak(knocks.size() - 1));
                    sinceKnock = 0;
                    break;
                }
            }
            if (delivered == script_.size()) {
                feed.stop();
                loop.quit();
            }
        });
        feed.start();
        loop.exec();
        seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    }

private:
    /// Knock `k`'s peak report: the ring's first (noiseless), with the knock's mark.
    const std::array<std::uint8_t, 22>& markedPeak(std::size_t k)
    {
        const auto units = [](double g) {
            return static_cast<std::int32_t>(std::lround(g * AccelerometerService::accelScale));
        };
        const auto mark = static_cast<std::int32_t>(k % (kMarkSteps * kMarkSteps));
        peak_ = testsupport::sensorReport(units(kRestX) + mark % kMarkSteps, units(kRestY) + mark / kMarkSteps,
                                          units(kRestZ + kKnockG));
        return peak_;
    }

    std::vector<Slot> script_;
    std::vector<std::array<std::uint8_t, 22>> quiet_;
    std::vector<std::array<std::uint8_t, 22>> ring_; // a knock's reports from its peak on (sent marked: peak_)
    std::array<std::uint8_t, 22> peak_{};            // the latest knock's marked peak
    std::array<std::uint8_t, 10> other_{0x02};
};

/// A view model's dependencies over the feed's sensor and fake system monitors, on the real clock,
/// with a folder chooser that chooses nothing.
inline ThwackoViewModel::Dependencies dependencies(Feed& feed, std::unique_ptr<ClipPlayer> player,
                                                   foundation::UserDefaults& defaults, const foundation::Bundle& bundle,
                                                   foundation::NotificationCenter& center)
{
    ThwackoViewModel::Dependencies deps;
    deps.accelerometer = std::make_unique<AccelerometerService>(feed.sensor);
    deps.usbVolumeMonitor = std::make_unique<USBVolumeMonitor>(std::make_shared<testsupport::FakeWorkspace>());
    deps.powerSourceMonitor = std::make_unique<PowerSourceMonitor>(std::make_shared<testsupport::FakePowerSources>());
    deps.lidClamshellMonitor = std::make_unique<LidClamshellMonitor>(std::make_shared<testsupport::FakeLidRegistry>());
    deps.audioPlayer = std::move(player);
    deps.clock = &foundation::SystemClock::shared();
    deps.userDefaults = &defaults;
    deps.bundle = &bundle;
    deps.notificationCenter = &center;
    deps.folderChooser = [](const std::string&, const std::optional<std::filesystem::path>&) {
        return ThwackoViewModel::FolderChoice{};
    };
    return deps;
}

/// One mode's run: its feed (seeded by the mode, so every run of a mode is the same), settings in
/// `home` and a private notification center, for a view model built from dependencies().
struct Rig {
    Rig(const Mode& mode, int knocks, int tailReports, const std::filesystem::path& home)
        : random(mode.fast ? 11 : 7)
        , feed(makeScript(mode, knocks, tailReports, random), random)
        , defaults(home / (std::string(mode.name) + "-defaults.plist"))
    {
    }

    std::mt19937 random;
    Feed feed;
    foundation::UserDefaults defaults;
    foundation::NotificationCenter center;
};

/// Sets the knock thresholds and the mode and starts listening; exits when listening does not start.
inline void startListening(ThwackoViewModel& vm, const Mode& mode, const char* program)
{
    vm.setCooldownMs(kCooldownMs);
    vm.setMinAmplitude(kMinAmplitude);
    vm.setFastMode(mode.fast);
    vm.start();
    if (!vm.isRunning()) {
        std::fprintf(stderr, "%s: listening did not start: %s\n", program, vm.errorMessage().value_or("?").c_str());
        std::exit(1);
    }
}

inline double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

/// Nearest-rank percentile.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

} // namespace knockfeed
