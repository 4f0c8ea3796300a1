// An IIO accelerometer whose buffer this process may not own: another reader holds it, this user
// may not set it up, or setting it up fails midway. The device reads by polling instead, says so
// once, and leaves every attribute as it found it. Each case runs in a child process as an
// unprivileged user, so that file modes bind even where the tests run as root.
#include "platform/hid/IioBackend.h"

#include "FakeIioDevice.h"
#include "ReportSink.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <QString>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <sstream>
#include <sys/stat.h>

namespace hid {
void PrintTo(IioBackend::Kind kind, std::ostream* out) { *out << (kind == IioBackend::Kind::Any ? "Any" : "Buffered"); }
} // namespace hid

namespace {

namespace fs = std::filesystem;
using hidtest::ReportSink;
using hidtest::valueAt;

// What a file of the device folder is: its mode and what it holds (a folder holds "<folder>").
using Snapshot = std::map<std::string, std::pair<unsigned, std::string>>;

Snapshot snapshot(const fs::path& folder)
{
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
        std::string content = "<folder>";
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path());
            content.assign(std::istreambuf_iterator<char>(in), {});
        }
        files[fs::relative(entry.path(), folder).string()] = {info.st_mode & 07777u, content};
    }
    return files;
}

// The attributes a buffer's owner sets.
const char* const kSetUpFiles[] = {"sampling_frequency",
                                   "buffer/enable",
                                   "buffer/length",
                                   "buffer/watermark",
                                   "trigger/current_trigger",
                                   "scan_elements/in_accel_x_en",
                                   "scan_elements/in_accel_y_en",
                                   "scan_elements/in_accel_z_en",
                                   "scan_elements/in_timestamp_en",
                                   "scan_elements/in_anglvel_x_en"};

struct FallbackCase {
    const char* name;
    std::map<std::string, std::string> state; // over a device at rest, its buffer off
    unsigned setUpMode;                       // of every attribute in kSetUpFiles
    bool enableIsAFolder;                     // the buffer cannot be switched on
    bool writesNothing;
    const char* warning; // the start of the one line logged, after "iio: <folder>"
};

void PrintTo(const FallbackCase& row, std::ostream* out) { *out << row.name; }

const FallbackCase kCases[] = {
    {"AnotherReaderHoldsIt",
     {{"buffer/enable", "1\n"},
      {"trigger/current_trigger", "other-trigger\n"},
      {"sampling_frequency", "50\n"},
      {"scan_elements/in_accel_x_en", "1\n"},
      {"scan_elements/in_anglvel_x_en", "1\n"}},
     0666,
     false,
     true,
     ": the buffer is held by another process (buffer/enable reads 1): polling the raw values instead"},
    {"ThisUserMayNotSetItUp",
     {},
     0444,
     false,
     true,
     ": this user may not set the buffer up ({folder}/buffer/enable (group "},
    {"SwitchingItOnFails",
     {},
     0666,
     true,
     false,
     ": the buffer cannot be set up (cannot enable the buffer: Is a directory): polling the raw values instead"},
};

class IioBufferFallback : public ::testing::TestWithParam<std::tuple<FallbackCase, hid::IioBackend::Kind>> {
protected:
    fs::path addDevice(const FallbackCase& row)
    {
        // 0644: the seat's read access.
        const fs::path folder = hidtest::addIioDevice(dir, {.state = row.state, .nodeMode = 0644});
        for (const char* file : kSetUpFiles) {
            EXPECT_EQ(::chmod((folder / file).c_str(), row.setUpMode), 0) << file;
        }
        if (row.enableIsAFolder) {
            fs::remove(folder / "buffer/enable");
            fs::create_directory(folder / "buffer/enable");
            ::chmod((folder / "buffer/enable").c_str(), 0777);
        }
        EXPECT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        return folder;
    }

    testsupport::TempDir dir;
};

TEST_P(IioBufferFallback, PollsSaysWhyOnceAndLeavesTheAttributesAsTheyWere)
{
    const auto& [row, kind] = GetParam();
    const fs::path folder = addDevice(row);
    const Snapshot before = snapshot(folder);

    const std::string out = testsupport::asUnprivilegedUser([&, kind = kind] {
        static std::string lines;
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type >= QtWarningMsg) {
                lines += "warning " + text.toStdString() + "\n";
            }
        });
        hid::IioBackend backend(dir.path(), kind);
        backend.keepRecordsIn({}); // nobody has no folder of its own for them
        std::string writes;
        backend.observeWrites([&](const fs::path& file, const std::string& value) {
            writes += fs::relative(file, folder).string() + "=" + value + ";";
        });
        std::ostringstream result;
        // Twice, as when listening starts again: the cause is said once.
        for (int round = 0; round < 2; ++round) {
            ReportSink sink;
            auto device = hidtest::startDevice(backend, 0, sink);
            if (!device) {
                return std::string("no device");
            }
            const bool delivered = testsupport::pumpUntil([&] { return !sink.reports.empty(); });
            result << "round " << round << ": " << (delivered ? valueAt(sink.reports.front(), 14) : -1) << "\n";
            device->unscheduleFromMainLoop();
            device->close();
        }
        return result.str() + lines + "writes " + writes + "\n";
    });

    // 1 g on z, read from the raw files: nothing is ever written to the buffer's node.
    EXPECT_NE(out.find("round 0: 65536\nround 1: 65536\n"), std::string::npos) << out;
    std::string warning = std::string("warning iio: ") + folder.string() + row.warning;
    if (const auto at = warning.find("{folder}"); at != std::string::npos) {
        warning.replace(at, 8, folder.string());
    }
    const auto first = out.find(warning);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("): polling the raw values instead\n", first), std::string::npos) << out;
    EXPECT_EQ(out.find("warning ", first + 1), std::string::npos) << "more than one warning: " << out;
    if (row.writesNothing) {
        EXPECT_NE(out.find("writes \n"), std::string::npos) << out;
    }
    EXPECT_EQ(snapshot(folder), before) << out;
}

INSTANTIATE_TEST_SUITE_P(Causes, IioBufferFallback,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(hid::IioBackend::Kind::Any,
                                                              hid::IioBackend::Kind::Buffered)),
                         [](const auto& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == hid::IioBackend::Kind::Any ? "Any" : "Buffered");
});

} // namespace
