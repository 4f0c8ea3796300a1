/*
 * Checks a backend that presents one recorded file as a single sensor service. Every enumeration
 * reads the file again: a good file lists the service, while a bad one lists nothing and keeps a
 * problem naming the file and the reason. A device made from the service delivers the recorded
 * reports through the event loop at their recorded offsets, one pass after another. ReportSink
 * collects each report and its arrival time, measured from the moment its clock is started.
 */
#include "platform/hid/ReplayBackend.h"

#include "ReportSink.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <utility>

namespace {

namespace fs = std::filesystem;
using hidtest::ReportSink;

constexpr std::uint32_t kStepUs = 10'000;
constexpr std::uint32_t kRecordCount = 5;
// One pass is 5 × 10 000 = 50 000 µs. Reports sit at 0, 10 000, …, 40 000, so the last one is
// followed by 10 ms before the next pass begins.
constexpr std::uint32_t kDurationUs = kStepUs * kRecordCount;

// Five 22-byte reports 10 ms apart, each carrying its index in byte 0; one pass lasts 50 ms.
hid::Recording steps()
{
    hid::Recording recording;
    recording.durationUs = kDurationUs;
    for (std::uint32_t i = 0; i < kRecordCount; ++i) {
        std::vector<std::uint8_t> report(22, 0);
        report[0] = static_cast<std::uint8_t>(i);
        recording.append(i * kStepUs, report);
    }
    return recording;
}

class ReplayBackendTest : public ::testing::Test {
protected:
    fs::path writeRecording(const std::string& name, const hid::Recording& recording)
    {
        const auto bytes = hid::serializeRecording(recording);
        return dir.write(name, std::string(bytes.begin(), bytes.end()));
    }

    // Enumerates, creates, opens and attaches the sink before scheduling. This means no report can
    // be delivered before the sink listens, and arrival times start from just before playback.
    std::unique_ptr<hid::Device> startDevice(hid::ReplayBackend& backend, ReportSink& sink)
    {
        std::vector<hid::ServiceId> services;
        EXPECT_EQ(backend.matchingServices(hid::kSensorServiceClass, services), hid::kSuccess);
        EXPECT_EQ(services, std::vector<hid::ServiceId>{hid::ReplayBackend::kServiceId});
        auto device = backend.createDevice(hid::ReplayBackend::kServiceId);
        EXPECT_TRUE(device);
        if (!device) {
            return nullptr;
        }
        EXPECT_EQ(device->open(), hid::kSuccess);
        sink.attach(*device);
        sink.clock.start();
        device->scheduleWithMainLoop();
        return device;
    }

    testsupport::TempDir dir;
};

TEST_F(ReplayBackendTest, ListsTheSensorForAGoodFile)
{
    hid::ReplayBackend backend(writeRecording("good.replay", steps()));
    std::vector<hid::ServiceId> services;
    ASSERT_EQ(backend.matchingServices(hid::kSensorServiceClass, services), hid::kSuccess);
    ASSERT_EQ(services, std::vector<hid::ServiceId>{hid::ReplayBackend::kServiceId});
    const auto properties = backend.properties(services[0]);
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->at(hid::kPrimaryUsagePageKey), hid::PropertyValue(std::int64_t{0xFF00}));
    EXPECT_EQ(properties->at(hid::kPrimaryUsageKey), hid::PropertyValue(std::int64_t{3}));

    // Asking for another class still succeeds, but lists nothing.
    EXPECT_EQ(backend.matchingServices("IOHIDDevice", services), hid::kSuccess);
    EXPECT_TRUE(services.empty());
}

TEST_F(ReplayBackendTest, MissingOrCorruptFileListsNothing)
{
    auto bytes = hid::serializeRecording(steps());
    // Cutting the last three bytes off a good serialization gives the "file is truncated" reason.
    bytes.resize(bytes.size() - 3);
    const fs::path truncated = dir.write("truncated.replay", std::string(bytes.begin(), bytes.end()));
    const std::pair<fs::path, const char*> cases[] = {
        {dir.path() / "absent.replay", "No such file or directory"},
        {truncated, "file is truncated"},
        {dir.write("text.replay", "hello\n"), "not a replay file"},
        {dir.write("empty.replay", ""), "file is empty"},
    };
    for (const auto& [file, reason] : cases) {
        hid::ReplayBackend backend(file);
        // No problem exists until an enumeration has read the file.
        EXPECT_FALSE(backend.recordingProblem()) << "before it looked";
        // Pre-filled so the check shows that enumeration clears the list rather than only
        // appending to it.
        std::vector<hid::ServiceId> services{7};
        EXPECT_EQ(backend.matchingServices(hid::kSensorServiceClass, services), hid::kSuccess) << file;
        EXPECT_TRUE(services.empty()) << file;
        EXPECT_FALSE(backend.createDevice(hid::ReplayBackend::kServiceId)) << file;
        const auto problem = backend.recordingProblem();
        ASSERT_TRUE(problem) << file;
        EXPECT_EQ(problem->file, file.string());
        EXPECT_EQ(problem->reason, reason);
    }
}

// The file is read again at every enumeration, and so is its problem.
TEST_F(ReplayBackendTest, AMendedFileClearsTheProblem)
{
    const fs::path file = dir.write("later.replay", "");
    hid::ReplayBackend backend(file);
    std::vector<hid::ServiceId> services;
    // The same backend first sees an empty file and then the rewritten one, because the file is
    // read again at each enumeration.
    backend.matchingServices(hid::kSensorServiceClass, services);
    ASSERT_TRUE(backend.recordingProblem());
    writeRecording("later.replay", steps());
    backend.matchingServices(hid::kSensorServiceClass, services);
    EXPECT_EQ(services, std::vector<hid::ServiceId>{hid::ReplayBackend::kServiceId});
    EXPECT_FALSE(backend.recordingProblem());
}

TEST_F(ReplayBackendTest, PlaysInOrderAtTheRecordedPaceAndLoops)
{
    hid::ReplayBackend backend(writeRecording("steps.replay", steps()));
    ReportSink sink;
    auto device = startDevice(backend, sink);
    ASSERT_TRUE(device);
    EXPECT_TRUE(sink.reports.empty()) << "delivered outside the event loop";

    // Twelve reports span more than two passes of five, so looping is exercised.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return sink.reports.size() >= 12; }));
    device->unscheduleFromMainLoop();
    for (std::size_t n = 0; n < sink.reports.size(); ++n) {
        ASSERT_EQ(sink.reports[n].size(), 22u);
        // Report n carries index n mod 5; report 7, for instance, carries 2 and is due no earlier
        // than 70 000 µs.
        EXPECT_EQ(sink.reports[n][0], n % kRecordCount) << "report " << n;
        // Report n of the endless playback is due at n steps; it may come late, never early.
        EXPECT_GE(sink.arrivalsUs[n], static_cast<std::int64_t>(n * kStepUs)) << "report " << n;
    }
}

TEST_F(ReplayBackendTest, SchedulingAgainStartsOver)
{
    hid::ReplayBackend backend(writeRecording("steps.replay", steps()));
    ReportSink sink;
    auto device = startDevice(backend, sink);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return sink.reports.size() >= 3; }));
    device->unscheduleFromMainLoop();
    // Cleared so that the first report after rescheduling is the one checked.
    sink.reports.clear();
    device->scheduleWithMainLoop();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !sink.reports.empty(); }));
    // Index 0 shows playback restarted from the first report instead of resuming where it stopped.
    EXPECT_EQ(sink.reports.front()[0], 0);
    device->close();
}

TEST_F(ReplayBackendTest, LongReportIsCutToTheBuffer)
{
    hid::Recording recording;
    // A single report at 0 in a 1000 µs pass repeats every millisecond.
    recording.durationUs = 1000;
    recording.append(0, std::vector<std::uint8_t>(30, 0x5A));
    hid::ReplayBackend backend(writeRecording("long.replay", recording));
    // The sink's buffer holds 22 bytes, so the 30-byte report arrives as its first 22.
    ReportSink sink(22);
    auto device = startDevice(backend, sink);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !sink.reports.empty(); }));
    EXPECT_EQ(sink.reports.front(), std::vector<std::uint8_t>(22, 0x5A));
    device->unscheduleFromMainLoop();
}

TEST_F(ReplayBackendTest, CallbackMayStopOrDestroyTheDevice)
{
    const fs::path file = writeRecording("steps.replay", steps());
    hid::ReplayBackend backend(file);
    hid::Recording dense;
    dense.durationUs = 1000;
    dense.append(0, std::vector<std::uint8_t>(22, 1));
    // A second backend whose dense recording keeps the event loop delivering, which gives the test
    // a clock to wait on.
    hid::ReplayBackend witnessBackend(writeRecording("dense.replay", dense));

    for (const bool destroy : {false, true}) {
        ReportSink sink;
        std::unique_ptr<hid::Device> device = startDevice(backend, sink);
        // Runs during the delivery of each report. After the second one, it stops or destroys the
        // very device whose delivery is running.
        sink.onReport = [&] {
            if (sink.reports.size() < 2) {
                return;
            }
            if (destroy) {
                device.reset();
            } else {
                device->unscheduleFromMainLoop();
                device->close();
            }
        };
        ReportSink witness;
        auto other = startDevice(witnessBackend, witness);
        // The witness runs until well past the time the stopped device's next reports were due.
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] { return witness.arrivalsUs.size() > 1 && witness.arrivalsUs.back() > 80'000; }));
        EXPECT_EQ(sink.reports.size(), 2u) << "destroy: " << destroy;
        // In the stop case the device is already closed. In the destroy case it is already gone,
        // so only the witness needs stopping.
        other->unscheduleFromMainLoop();
    }
}

} // namespace
