// An IIO buffer set up by a process that was killed (SIGKILL, so it undid nothing): the next start
// puts back what that process changed, as its record says, and reads the buffer itself; a record
// whose process lives, or one that cannot be trusted, leaves the device as it is.
#include "platform/hid/IioBackend.h"

#include "FakeIioDevice.h"
#include "ReportSink.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <QString>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using hidtest::ReportSink;
using hidtest::valueAt;

// What each file below a folder holds ("<folder>" for a folder).
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& folder)
{
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string content = "<folder>";
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path());
            content.assign(std::istreambuf_iterator<char>(in), {});
        }
        files[fs::relative(entry.path(), folder).string()] = content;
    }
    return files;
}

std::string readFile(const fs::path& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> entries(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        found.push_back(entry.path());
    }
    return found;
}

// What is done to the record, or to the device, between the kill and the next start.
enum class Tamper {
    none,
    unreaped,
    ownerLives,
    ownerLivesBufferOff,
    attributeChanged,
    garbage,
    fileElsewhere,
    earlierBoot,
    link
};

struct RecoveryCase {
    const char* name;
    Tamper tamper;
    bool ownTrigger;  // else an hrtimer is made
    bool putBack;     // the next start puts the tree back and reads the buffer
    bool recordStays; // after the next start has stopped
};

void PrintTo(const RecoveryCase& row, std::ostream* out) { *out << row.name; }

const RecoveryCase kCases[] = {
    {"AsTheKilledProcessLeftIt", Tamper::none, true, true, false},
    {"WithTheHrtimerItMade", Tamper::none, false, true, false},
    // Dead, but not yet reaped by its parent: a zombie puts nothing back.
    {"BeforeItsParentReapedIt", Tamper::unreaped, true, true, false},
    {"WhileItsProcessLives", Tamper::ownerLives, true, false, true},
    // As when two copies start at once: the record, not the buffer's state, tells who owns it.
    {"WhileItsProcessLivesWithTheBufferOff", Tamper::ownerLivesBufferOff, true, false, true},
    {"ChangedSinceByAnother", Tamper::attributeChanged, true, false, false},
    {"RecordUnreadable", Tamper::garbage, true, false, false},
    {"RecordNamesAFileElsewhere", Tamper::fileElsewhere, true, false, false},
    {"RecordOfAnEarlierBoot", Tamper::earlierBoot, true, false, false},
    {"RecordIsALink", Tamper::link, true, false, false},
};

class IioCrashRecovery : public ::testing::TestWithParam<RecoveryCase> {
protected:
    ~IioCrashRecovery() override
    {
        if (owner > 0) {
            ::kill(owner, SIGKILL);
            ::waitpid(owner, nullptr, 0);
        }
    }

    // iio:device0 at rest, with a gyroscope channel left on by someone.
    fs::path addDevice(bool ownTrigger)
    {
        return hidtest::addIioDevice(dir,
                                     {.state = {{"scan_elements/in_anglvel_x_en", "1\n"}}, .ownTrigger = ownTrigger});
    }

    // A process that sets the buffer up and waits to be killed; returns once the set-up is done.
    void startOwner()
    {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        owner = ::fork();
        ASSERT_GE(owner, 0);
        if (owner == 0) {
            ::close(ready[0]);
            hid::IioBackend backend(dir.path(), hid::IioBackend::Kind::Buffered);
            backend.keepRecordsIn(records);
            ReportSink sink;
            auto device = hidtest::startDevice(backend, 0, sink);
            const char state = device ? 'r' : 'x';
            [[maybe_unused]] const auto written = ::write(ready[1], &state, 1);
            for (;;) {
                ::pause(); // until killed
            }
        }
        ::close(ready[1]);
        char state = 0;
        ASSERT_EQ(::read(ready[0], &state, 1), 1) << "the owner ended before setting the buffer up";
        ::close(ready[0]);
        ASSERT_EQ(state, 'r');
    }

    void killOwner()
    {
        ASSERT_EQ(::kill(owner, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(owner, &status, 0), owner);
        EXPECT_TRUE(WIFSIGNALED(status));
        owner = 0;
    }

    fs::path record() const
    {
        const auto found = entries(records);
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? fs::path() : found.front();
    }

    void tamper(Tamper how, const fs::path& folder)
    {
        const fs::path file = record();
        std::string text = readFile(file);
        switch (how) {
        case Tamper::none:
        case Tamper::unreaped:
        case Tamper::ownerLives:
            return;
        case Tamper::ownerLivesBufferOff:
            dir.write(folder / "buffer/enable", "0\n");
            return;
        case Tamper::attributeChanged:
            dir.write(folder / "trigger/current_trigger", "another-reader\n");
            return;
        case Tamper::garbage:
            text = "not a record\n";
            break;
        case Tamper::fileElsewhere:
            text += "set " + victim().string() + " left changed\n";
            break;
        case Tamper::earlierBoot: {
            const auto at = text.find("\nboot ") + 6;
            text.replace(at, text.find('\n', at) - at, "00000000-0000-0000-0000-000000000000");
            break;
        }
        case Tamper::link:
            fs::remove(file);
            fs::create_symlink(victim(), file);
            return;
        }
        std::ofstream(file, std::ios::trunc) << text;
    }

    fs::path victim() const { return dir.path() / "victim"; }

    testsupport::TempDir dir;
    fs::path records = dir.path() / "records";
    pid_t owner = 0;
};

TEST_P(IioCrashRecovery, TheNextStartPutsBackWhatTheKilledProcessLeftOnlyWhenItIsSafe)
{
    const RecoveryCase& row = GetParam();
    const fs::path folder = addDevice(row.ownTrigger);
    const fs::path hrtimer = dir.path() / "sys/kernel/config/iio/triggers/hrtimer/thwacko-0";
    dir.write("victim", "changed\n");
    const Snapshot first = snapshot(folder);

    startOwner();
    ASSERT_EQ(readFile(folder / "buffer/enable"), "1\n");
    EXPECT_EQ(fs::is_directory(hrtimer), !row.ownTrigger);
    struct stat info {};
    ASSERT_EQ(::lstat(records.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777u, 0700u);
    ASSERT_EQ(::lstat(record().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777u, 0600u);
    if (row.tamper == Tamper::unreaped) {
        ASSERT_EQ(::kill(owner, SIGKILL), 0);
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(owner), &info, WEXITED | WNOWAIT), 0); // dead, left a zombie
    } else if (row.tamper != Tamper::ownerLives && row.tamper != Tamper::ownerLivesBufferOff) {
        killOwner();
    }
    tamper(row.tamper, folder);
    const Snapshot left = snapshot(folder);
    ASSERT_NE(left, first);

    hid::IioBackend backend(dir.path(), hid::IioBackend::Kind::Any);
    backend.keepRecordsIn(records);
    std::vector<std::pair<std::string, std::string>> writes;
    backend.observeWrites(
        [&](const fs::path& file, const std::string& value) { writes.emplace_back(file.filename().string(), value); });
    hidtest::FifoWriters writers;
    const int writer = writers.open(dir.path() / "dev/iio:device0");
    ReportSink sink;
    auto device = hidtest::startDevice(backend, 0, sink);
    ASSERT_TRUE(device);
    // A sample of -2 g on z through the buffer; the raw files say 1 g.
    std::vector<std::uint8_t> sample(16, 0);
    sample[4] = 0x00;
    sample[5] = 0xF8;
    ASSERT_EQ(::write(writer, sample.data(), sample.size()), 16);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !sink.reports.empty(); }));
    EXPECT_EQ(valueAt(sink.reports.front(), 14), row.putBack ? -131072 : 65536);

    if (row.putBack) {
        // Before setting up afresh, in reverse: the buffer off first, the trigger after the scan
        // elements, the hrtimer removed once nothing uses it.
        std::vector<std::pair<std::string, std::string>> putBack = {
            {"enable", "0"},          {"watermark", "8"},           {"length", "2"},        {"in_timestamp_en", "0"},
            {"in_anglvel_x_en", "1"}, {"in_accel_z_en", "0"},       {"in_accel_y_en", "0"}, {"in_accel_x_en", "0"},
            {"current_trigger", ""},  {"sampling_frequency", "10"},
        };
        if (!row.ownTrigger) {
            putBack.emplace_back("thwacko-0", "rmdir");
        }
        ASSERT_GT(writes.size(), putBack.size());
        EXPECT_EQ(std::vector(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(putBack.size())), putBack);
    } else {
        EXPECT_TRUE(writes.empty()) << writes.front().first << "=" << writes.front().second;
    }
    device->unscheduleFromMainLoop();
    device->close();

    EXPECT_EQ(snapshot(folder), row.putBack ? first : left);
    EXPECT_FALSE(fs::exists(hrtimer));
    EXPECT_EQ(readFile(victim()), "changed\n");
    EXPECT_EQ(entries(records).size(), row.recordStays ? 1u : 0u);
}

// Where the records' folder is not this user's alone, none is kept there, and the buffer is used all
// the same.
TEST(IioRecordsFolder, OneThatIsALinkOrOpenToOthersIsNotUsed)
{
    for (const bool link : {true, false}) {
        testsupport::TempDir dir;
        const fs::path folder = dir.mkdir("sys/bus/iio/devices/iio:device0");
        for (const auto& [file, value] : std::map<std::string, std::string>{
                 {"name", "accel_3d\n"},
                 {"in_accel_scale", "0.009576806\n"},
                 {"buffer/enable", "0\n"},
                 {"scan_elements/in_accel_x_en", "0\n"},
                 {"scan_elements/in_accel_x_index", "0\n"},
                 {"scan_elements/in_accel_x_type", "le:s16/16>>0\n"},
                 {"scan_elements/in_accel_y_en", "0\n"},
                 {"scan_elements/in_accel_y_index", "1\n"},
                 {"scan_elements/in_accel_y_type", "le:s16/16>>0\n"},
                 {"scan_elements/in_accel_z_en", "0\n"},
                 {"scan_elements/in_accel_z_index", "2\n"},
                 {"scan_elements/in_accel_z_type", "le:s16/16>>0\n"},
             }) {
            dir.write(folder / file, value);
        }
        ASSERT_EQ(::mkfifo(dir.mkdir("dev").append("iio:device0").c_str(), 0600), 0);
        const fs::path elsewhere = dir.mkdir("elsewhere");
        const fs::path records = dir.path() / "records";
        if (link) {
            fs::create_directory_symlink(elsewhere, records);
        } else {
            fs::create_directory(records);
            ASSERT_EQ(::chmod(records.c_str(), 0755), 0);
        }
        static std::vector<std::string> warnings;
        warnings.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type >= QtWarningMsg) {
                    warnings.push_back(text.toStdString());
                }
            });
        hid::IioBackend backend(dir.path(), hid::IioBackend::Kind::Buffered);
        backend.keepRecordsIn(records);
        ReportSink sink;
        auto device = hidtest::startDevice(backend, 0, sink);
        qInstallMessageHandler(previous);
        ASSERT_TRUE(device);
        EXPECT_EQ(readFile(folder / "buffer/enable"), "1\n");
        EXPECT_TRUE(entries(elsewhere).empty());
        EXPECT_TRUE(entries(records).empty());
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("cannot keep records"), std::string::npos) << warnings[0];
        device->unscheduleFromMainLoop();
        device->close();
        EXPECT_EQ(readFile(folder / "buffer/enable"), "0\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Records, IioCrashRecovery, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
