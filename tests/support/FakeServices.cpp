#include "support/FakeServices.h"

namespace testsupport {

FakeServices::FakeServices(const std::filesystem::path& defaultsFile, const foundation::Bundle& bundle)
    : defaults(defaultsFile)
    , bundle(bundle)
{
    sensor->services = {FakeHidService::sensor(1)};
}

bool FakeServices::feedSample(double x, double y, double z)
{
    const auto report = sensorReportG(x, y, z);
    // One call delivers AccelerometerService::imuDecimation copies of the same report, and stops
    // at the first one that deliver refuses.
    for (int i = 0; i < AccelerometerService::imuDecimation; ++i) {
        if (!sensor->deliver(report)) {
            return false;
        }
    }
    return true;
}

bool FakeServices::feedKnock(double peak)
{
    // 149 samples at rest (1 g on z), then the peak: 150 samples per knock.
    for (int i = 0; i < 149; ++i) {
        if (!feedSample(0.0, 0.0, 1.0)) {
            return false;
        }
    }
    return feedSample(0.0, 0.0, peak);
}

ThwackoViewModel::Dependencies FakeServices::dependencies()
{
    ThwackoViewModel::Dependencies deps;
    deps.accelerometer = std::make_unique<AccelerometerService>(sensor);
    auto usb = std::make_unique<USBVolumeMonitor>(workspace);
    auto power = std::make_unique<PowerSourceMonitor>(powerSources);
    auto lidMonitorOwned = std::make_unique<LidClamshellMonitor>(lid, lidPollInterval);
    auto player = std::make_unique<RecordingClipPlayer>();
    // These raw pointers stay valid only while whoever owns deps keeps the objects alive.
    usbMonitor = usb.get();
    powerMonitor = power.get();
    lidMonitor = lidMonitorOwned.get();
    audio = player.get();
    deps.usbVolumeMonitor = std::move(usb);
    deps.powerSourceMonitor = std::move(power);
    deps.lidClamshellMonitor = std::move(lidMonitorOwned);
    deps.audioPlayer = std::move(player);
    deps.clock = &clock;
    deps.userDefaults = &defaults;
    deps.bundle = &bundle;
    deps.notificationCenter = &center;
    // Each call records the message and answers with whatever choice holds at that moment.
    deps.folderChooser = [this](const std::string& message, const std::optional<std::filesystem::path>&) {
        chooserMessages.push_back(message);
        return choice;
    };
    return deps;
}

} // namespace testsupport
