// A recording that stands in for the sensor and cannot be played: the status card's error names
// the file and the reason the log gives, through the real replay backend and accelerometer
// service; only a missing sensor is "Accelerometer not found".
#include "ViewModelFixture.h"

#include "platform/hid/Hid.h"
#include "platform/hid/ReplayBackend.h"
#include "platform/hid/ReplayFile.h"
#include "support/NoFileOverride.h"
#include "support/UnplayableRecordings.h"

#include <functional>
#include <ostream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

using RecordingCase = testsupport::UnplayableRecording;
using testsupport::goodRecording;

class SensorRecordingErrors : public ThwackoViewModelTest, public ::testing::WithParamInterface<RecordingCase> {
protected:
    void makeWithSensor(std::shared_ptr<hid::Backend> backend)
    {
        ThwackoViewModel::Dependencies deps = services.dependencies();
        deps.accelerometer = std::make_unique<AccelerometerService>(std::move(backend));
        vm = std::make_unique<ThwackoViewModel>(std::move(deps));
    }
};

TEST_P(SensorRecordingErrors, NameTheFileAndTheReasonTheLogGives)
{
    const fs::path file = GetParam().make(dir);
    makeWithSensor(std::make_shared<hid::ReplayBackend>(file));
    testsupport::LogCapture log("thwacko.hid");
    {
        const testsupport::NoFileOverride asUser; // root would read a locked file anyway
        vm->start();
    }
    drain();

    EXPECT_FALSE(vm->isRunning());
    EXPECT_EQ(vm->statusMessage(), "Error");
    EXPECT_EQ(vm->errorMessage(),
              "Cannot read the sensor recording " + file.string() + ": " + std::string(GetParam().reason));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"thwacko.hid: replay: " + file.string() + " - " +
                                                    std::string(GetParam().reason)});
}

INSTANTIATE_TEST_SUITE_P(All, SensorRecordingErrors, ::testing::ValuesIn(testsupport::unplayableRecordings()),
                         [](const auto& info) { return std::string(info.param.name); });

// The recording mended, the next start listens; the sensor switched off is still "not found".
TEST_F(ThwackoViewModelTest, OnlyAMissingSensorIsNotFound)
{
    const fs::path file = dir.write("later.replay", "");
    ThwackoViewModel::Dependencies deps = services.dependencies();
    deps.accelerometer = std::make_unique<AccelerometerService>(std::make_shared<hid::ReplayBackend>(file));
    vm = std::make_unique<ThwackoViewModel>(std::move(deps));
    vm->start();
    drain();
    EXPECT_EQ(vm->errorMessage(), "Cannot read the sensor recording " + file.string() + ": file is empty");
    dir.write("later.replay", goodRecording());
    vm->start();
    drain();
    EXPECT_TRUE(vm->isRunning());
    EXPECT_EQ(vm->errorMessage(), std::nullopt);
    vm->stop();

    deps = services.dependencies();
    deps.accelerometer =
        std::make_unique<AccelerometerService>(hid::makeBackend(hid::BackendConfig{hid::BackendKind::None, "/", ""}));
    vm = std::make_unique<ThwackoViewModel>(std::move(deps));
    vm->start();
    drain();
    EXPECT_EQ(vm->errorMessage(), "Accelerometer not found. Make sure this laptop has a motion sensor.");
}

} // namespace
