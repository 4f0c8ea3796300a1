/*
 * Plays a recorded sensor file back as one sensor service. ReplayBackend loads the file through
 * loadRecording on each enumeration, keeping the shared Recording on success, or a
 * RecordingProblem and a warning on failure. createDevice gives that recording to a ReplayDevice.
 * Once opened and scheduled, the device runs a MainLoopDrain that calls deliverDue, which sends
 * each record whose time has come on its own clock to the registered callback and loops the
 * recording without end.
 */
#include "platform/hid/ReplayBackend.h"

#include "HidLogging.h"
#include "MainLoopDrain.h"
#include "ReportTarget.h"
#include "platform/foundation/Printable.h"
#include "platform/hid/SensorReport.h"

#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <cstring>

namespace hid {

namespace {

// A stall of the main loop longer than this holds the playback clock instead of bursting.
constexpr std::int64_t kMaxLagUs = 100'000;

// Accepts and ignores every property. open must come before scheduleWithMainLoop, or scheduling
// does nothing.
class ReplayDevice final : public Device {
public:
    // Capturing this in the drain is valid because drain is the last member, so it is destroyed
    // before the state deliverDue reads.
    explicit ReplayDevice(std::shared_ptr<const Recording> recording)
        : recording(std::move(recording))
        , drain([this] { deliverDue(); })
    {
    }

    // A deliverDue whose callback destroys the device reads this shared flag afterwards and stops
    // before touching any member.
    ~ReplayDevice() override { *alive = false; }

    ReturnCode open() override
    {
        opened = true;
        return kSuccess;
    }

    ReturnCode setProperty(const std::string&, std::int64_t) override { return kSuccess; }

    void registerInputReportCallback(std::uint8_t* reportBuffer, std::size_t reportLength,
                                     InputReportCallback reportCallback, void* reportContext) override
    {
        target.set(reportBuffer, reportLength, reportCallback, reportContext);
    }

    void scheduleWithMainLoop() override
    {
        // A second call while playing does nothing, so playback is not restarted from the top.
        if (!opened || drain.isRunning()) {
            return;
        }
        // Each start plays from the first record, with time zero at this call: a first record at
        // timeUs 2000 is due 2 ms later.
        next = 0;
        passStartUs = 0;
        heldUs = 0;
        clock.start();
        drain.start();
    }

    // opened stays set, so a later schedule restarts playback from the beginning.
    void unscheduleFromMainLoop() override { drain.stop(); }

    void close() override
    {
        drain.stop();
        opened = false;
    }

private:
    // The next record's time on the playback clock: the start of the current pass plus the
    // record's offset within it.
    std::int64_t dueUs() const { return passStartUs + recording->records[next].timeUs; }

    void deliverDue()
    {
        std::int64_t nowUs = clock.nsecsElapsed() / 1000 - heldUs;
        // Example: a record is due at 1,000,000 µs and now is 1,350,000. The lag of 350,000
        // exceeds the limit, so 350,000 is added to heldUs and now becomes 1,000,000. Only the
        // records due by then go out, not a burst of all the missed ones.
        if (const std::int64_t lag = nowUs - dueUs(); lag > kMaxLagUs) {
            heldUs += lag;
            nowUs -= lag;
        }
        // A copy of the pointer, so the flag outlives the device if a callback destroys it.
        const auto stillAlive = alive;
        while (dueUs() <= nowUs) {
            const ReplayRecord& record = recording->records[next];
            // On wrapping, one duration is added to the pass start: with durationUs 5,000,000, the
            // first record plays again at 5,000,000 plus its offset.
            if (++next == recording->records.size()) {
                next = 0;
                passStartUs += recording->durationUs;
            }
            // Without a target the record is used up and dropped, so playback keeps to its
            // schedule.
            if (!target.ready()) {
                continue;
            }
            target.deliver(this, recording->bytes(record));
            if (!*stillAlive || !drain.isRunning()) {
                return; // destroyed, unscheduled or closed by the callback
            }
        }
    }

    std::shared_ptr<const Recording> recording; // never empty
    std::size_t next = 0;
    // Playback time at which the current pass began; it grows by durationUs at each wrap.
    std::int64_t passStartUs = 0;
    // Total stall time taken off the clock, in microseconds.
    std::int64_t heldUs = 0;
    QElapsedTimer clock;
    bool opened = false;
    ReportTarget target;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    detail::MainLoopDrain drain; // last: destroyed before the state it reads
};

} // namespace

ReplayBackend::ReplayBackend(std::filesystem::path file)
    : file(std::move(file))
{
}

std::shared_ptr<const Recording> ReplayBackend::load()
{
    // The file is read again on each call. On failure any earlier recording is dropped, so a file
    // that has gone bad stops being listed.
    ReplayParseResult result = loadRecording(file);
    if (!result.recording) {
        problem = RecordingProblem{foundation::printable(file), describe(result)};
        qCWarning(lcHid).noquote() << "replay:" << QString::fromStdString(problem->file) << "-"
                                   << QString::fromStdString(problem->reason);
        recording.reset();
    } else {
        problem.reset();
        recording = std::make_shared<const Recording>(std::move(*result.recording));
    }
    return recording;
}

ReturnCode ReplayBackend::matchingServices(std::string_view className, std::vector<ServiceId>& services)
{
    services.clear();
    // Since load runs on every enumeration, a recording fixed or broken between searches changes
    // what is listed.
    if (className == kSensorServiceClass && load()) {
        services.push_back(kServiceId);
    }
    return kSuccess;
}

std::optional<PropertyDictionary> ReplayBackend::properties(ServiceId service)
{
    if (service != kServiceId) {
        return std::nullopt;
    }
    return PropertyDictionary{{kPrimaryUsagePageKey, kSensorUsagePage},
                              {kPrimaryUsageKey, kSensorUsage},
                              {"Product", std::string("Recorded sensor")}};
}

std::unique_ptr<Device> ReplayBackend::createDevice(ServiceId service)
{
    // A recording already loaded is reused, and otherwise loaded now. All devices share the one
    // recording.
    if (service != kServiceId || !(recording || load())) {
        return nullptr;
    }
    return std::make_unique<ReplayDevice>(recording);
}

} // namespace hid
