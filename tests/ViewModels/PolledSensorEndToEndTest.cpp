// A real view model listening, through the automatic sensor choice, to an IIO accelerometer in a
// fake device tree whose buffer it may not own: another reader holds it, or this user may not set
// it up. The shipped recording's knocks, written into the raw files as the kernel would update
// them, become slaps read by polling, and the device's attributes stay as they were. Each case
// runs in a child process as an unprivileged user, so that file modes bind even as root.
#include "ViewModels/ThwackoViewModel.h"

#include "platform/hid/Hid.h"
#include "platform/hid/ReplayFile.h"
#include "platform/qt/QtMainQueue.h"
#include "support/EventLoop.h"
#include "support/FakeServices.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Sensor units per raw count: the raw files hold the recording's values as they are.
constexpr const char* kScale = "0.000149637603759765625"; // 9.80665 / 65536

// Every attribute's mode and value but the raw readings, which the test itself moves.
std::map<std::string, std::pair<unsigned, std::string>> snapshot(const fs::path& folder)
{
    std::map<std::string, std::pair<unsigned, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with("_raw")) {
            continue;
        }
        struct stat info {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
        std::string content;
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path());
            content.assign(std::istreambuf_iterator<char>(in), {});
        }
        files[fs::relative(entry.path(), folder).string()] = {info.st_mode & 07777u, content};
    }
    return files;
}

struct HeldCase {
    const char* name;
    std::map<std::string, std::string> state; // over a device at rest, its buffer off
    unsigned setUpMode;                       // of the attributes a buffer's owner sets
    const char* cause;                        // in the one warning
};

void PrintTo(const HeldCase& row, std::ostream* out) { *out << row.name; }

const HeldCase kCases[] = {
    {"AnotherReaderHoldsTheBuffer",
     {{"buffer/enable", "1\n"},
      {"trigger/current_trigger", "other-trigger\n"},
      {"scan_elements/in_accel_x_en", "1\n"},
      {"scan_elements/in_accel_y_en", "1\n"},
      {"scan_elements/in_accel_z_en", "1\n"}},
     0666,
     "the buffer is held by another process (buffer/enable reads 1): polling the raw values instead"},
    {"ThisUserMayNotSetTheBufferUp", {}, 0444, "this user may not set the buffer up ("},
};

class PolledSensorEndToEnd : public ::testing::TestWithParam<HeldCase> {};

TEST_P(PolledSensorEndToEnd, RecordedKnocksBecomeSlaps)
{
    const HeldCase& row = GetParam();
    testsupport::TempDir root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const fs::path folder = root.mkdir("sys/bus/iio/devices/iio:device0");
    std::map<std::string, std::string> files = {
        {"name", "accel_3d\n"},          {"in_accel_scale", std::string(kScale) + "\n"},
        {"sampling_frequency", "200\n"}, {"sampling_frequency_available", "50 100 200\n"},
        {"buffer/enable", "0\n"},        {"buffer/length", "2\n"},
        {"buffer/watermark", "1\n"},     {"trigger/current_trigger", "\n"},
    };
    for (const char* axis : {"x", "y", "z"}) {
        files[std::string("in_accel_") + axis + "_raw"] = std::string(10, ' ') + "0\n";
        files[std::string("scan_elements/in_accel_") + axis + "_en"] = "0\n";
        files[std::string("scan_elements/in_accel_") + axis + "_index"] = "0\n";
        files[std::string("scan_elements/in_accel_") + axis + "_type"] = "le:s16/16>>0\n";
    }
    for (const auto& [file, value] : row.state) {
        files[file] = value;
    }
    for (const auto& [file, value] : files) {
        root.write(folder / file, value);
        const bool setUp = file.starts_with("buffer/") || file.starts_with("trigger/") ||
                           file == "sampling_frequency" || file.ends_with("_en");
        ASSERT_EQ(::chmod((folder / file).c_str(), setUp ? row.setUpMode : 0444), 0) << file;
    }
    root.write("sys/bus/iio/devices/trigger0/name", "accel_3d-dev0\n");
    const fs::path node = root.mkdir("dev") / "iio:device0";
    ASSERT_EQ(::mkfifo(node.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(node.c_str(), 0644), 0); // the seat's read access
    const auto before = snapshot(folder);

    // The kernel's side: the raw files, opened for writing before the child gives up root.
    std::array<int, 3> raw{};
    for (std::size_t i = 0; i < raw.size(); ++i) {
        raw[i] = ::open((folder / (std::string("in_accel_") + "xyz"[i] + "_raw")).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(raw[i], 0);
    }
    const auto recording = hid::loadRecording(testsupport::builtResourceDir() / "sensor/knocks.replay");
    ASSERT_TRUE(recording.recording);

    const std::string out = testsupport::asUnprivilegedUser([&] {
        static std::string lines;
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type >= QtWarningMsg || std::string_view(context.category) == "thwacko.hid") {
                lines += std::string(context.category) + ": " + text.toStdString() + "\n";
            }
        });
        QObject context;
        platform::ScopedQtMainQueue mainQueue(&context);
        testsupport::TempDir home;
        const foundation::Bundle bundle(testsupport::builtResourceDir(), "/opt/thwacko");
        testsupport::FakeServices services(home.path() / "defaults.plist", bundle);
        ThwackoViewModel::Dependencies deps = services.dependencies();
        deps.accelerometer = std::make_unique<AccelerometerService>(
            hid::makeBackend({hid::BackendKind::Automatic, root.path().string(), ""}));
        deps.clock = &foundation::SystemClock::shared();
        ThwackoViewModel vm(std::move(deps));

        // Each report's values stand in the raw files from its recorded time on, fixed width so
        // that a read never sees a shorter number's leftovers.
        const hid::Recording& knocks = *recording.recording;
        QElapsedTimer clock;
        QTimer feeder;
        feeder.setTimerType(Qt::PreciseTimer);
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            const auto now = static_cast<std::uint32_t>((clock.nsecsElapsed() / 1000) % knocks.durationUs);
            const auto after =
                std::upper_bound(knocks.records.begin(), knocks.records.end(), now,
                                 [](std::uint32_t t, const hid::ReplayRecord& r) { return t < r.timeUs; });
            const auto bytes = knocks.bytes(after == knocks.records.begin() ? *after : *(after - 1));
            for (std::size_t i = 0; i < raw.size(); ++i) {
                std::int32_t value = 0;
                std::memcpy(&value, bytes.data() + 6 + 4 * i, sizeof value);
                char text[16];
                std::snprintf(text, sizeof text, "%11d\n", value);
                [[maybe_unused]] const auto written = ::pwrite(raw[i], text, 12, 0);
            }
        });
        clock.start();
        feeder.start(1);

        vm.start();
        const bool listening = testsupport::pumpUntil([&] { return vm.statusMessage() == "Listening for slaps..."; });
        testsupport::pumpUntil([&] { return vm.totalSlaps() >= 2; }, std::chrono::seconds(30));
        vm.stop();
        return std::string(listening ? "listening" : "not listening: " + vm.statusMessage()) + "\nslaps " +
               std::to_string(vm.totalSlaps()) + "\n" + lines;
    });
    for (const int fd : raw) {
        ::close(fd);
    }

    EXPECT_EQ(out.substr(0, out.find('\n')), "listening") << out;
    const auto slaps = out.find("\nslaps ");
    ASSERT_NE(slaps, std::string::npos) << out;
    EXPECT_GE(std::stoi(out.substr(slaps + 7)), 2) << out;
    const std::string warning = "thwacko.hid: iio: " + folder.string() + ": " + row.cause;
    const auto first = out.find(warning);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("thwacko.hid: iio:", first + 1), std::string::npos) << "said more than once: " << out;
    EXPECT_NE(out.find("thwacko.hid: sensor: using the IIO polling sensor \"accel_3d\""), std::string::npos) << out;
    EXPECT_EQ(snapshot(folder), before) << "the device's attributes changed";
}

INSTANTIATE_TEST_SUITE_P(Buffers, PolledSensorEndToEnd, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
