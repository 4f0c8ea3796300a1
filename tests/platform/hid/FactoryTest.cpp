/*
 * Tests how the sensor backend is chosen and what its device search finds and logs. It covers the
 * parsing of backend names, the configuration built from the THWACKO_SENSOR variables, and
 * backends that makeBackend builds over a fake root in a temporary folder. In that root,
 * sysfs-style files describe devices and FIFOs stand in for device nodes. Log lines are caught by
 * installing a Qt message handler that writes to static storage, and the previous handler is put
 * back afterwards. Tests about access run the search through asUnprivilegedUser and check the text
 * it returns. SearchLog is parameterized over device layouts, each with the exact lines logged by
 * default and fragments expected among the debug lines.
 */
#include "platform/hid/Hid.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// name labels the row in test names and output, text goes to parseBackendKind, and nullopt means
// the text must be rejected.
struct KindCase {
    const char* name;
    const char* text;
    std::optional<hid::BackendKind> expected;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const KindCase& row, std::ostream* out) { *out << row.name; }

// The rows show that matching ignores case ("HidRaw") but not surrounding space ("iio "), and that
// an empty name is rejected.
const KindCase kKinds[] = {
    {"Auto", "auto", hid::BackendKind::Automatic},
    {"Hidraw", "hidraw", hid::BackendKind::Hidraw},
    {"Iio", "iio", hid::BackendKind::Iio},
    {"Evdev", "evdev", hid::BackendKind::Evdev},
    {"Replay", "replay", hid::BackendKind::Replay},
    {"None", "none", hid::BackendKind::None},
    {"AnyCase", "HidRaw", hid::BackendKind::Hidraw},
    {"Empty", "", std::nullopt},
    {"Unknown", "usb", std::nullopt},
    {"TrailingSpace", "iio ", std::nullopt},
};

class BackendKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(BackendKindTest, Parses) { EXPECT_EQ(hid::parseBackendKind(GetParam().text), GetParam().expected); }

// The last argument names each instance after its row, so names must be unique and valid test
// identifiers.
INSTANTIATE_TEST_SUITE_P(Names, BackendKindTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets the sensor variables for one test and restores them afterwards.
class EnvironmentTest : public ::testing::Test {
protected:
    static constexpr const char* kNames[] = {"THWACKO_SENSOR", "THWACKO_SENSOR_ROOT", "THWACKO_SENSOR_REPLAY"};

    // Each variable is saved and then unset, so every test starts with none set. saved lines up
    // with kNames by index, which the destructor relies on.
    EnvironmentTest()
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The optional tells an unset variable from one set to empty, so an empty value is
            // restored as empty rather than removed.
            saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~EnvironmentTest() override
    {
        for (std::size_t i = 0; i < saved.size(); ++i) {
            if (saved[i]) {
                ::setenv(kNames[i], saved[i]->c_str(), 1);
            } else {
                ::unsetenv(kNames[i]);
            }
        }
    }

    std::vector<std::optional<std::string>> saved;
};

TEST_F(EnvironmentTest, DefaultsToAutomaticOnTheSystemRootWithTheBundledRecording)
{
    // With nothing set, the kind is Automatic, the root is "/" and the replay file is
    // sensor/knocks.replay under the resource folder given.
    const hid::BackendConfig config = hid::backendConfigFromEnvironment(fs::path("/opt/thwacko/resources"));
    EXPECT_EQ(config.kind, hid::BackendKind::Automatic);
    EXPECT_EQ(config.root, "/");
    EXPECT_EQ(config.replayFile, "/opt/thwacko/resources/sensor/knocks.replay");

    // Without a resource folder there is no default recording, so the replay file is empty.
    EXPECT_EQ(hid::backendConfigFromEnvironment(std::nullopt).replayFile, "");
}

TEST_F(EnvironmentTest, VariablesOverrideTheDefaults)
{
    ::setenv("THWACKO_SENSOR", "replay", 1);
    ::setenv("THWACKO_SENSOR_ROOT", "/tmp/fake-root", 1);
    ::setenv("THWACKO_SENSOR_REPLAY", "/tmp/slaps.replay", 1);
    const hid::BackendConfig config = hid::backendConfigFromEnvironment(fs::path("/opt/thwacko/resources"));
    EXPECT_EQ(config.kind, hid::BackendKind::Replay);
    EXPECT_EQ(config.root, "/tmp/fake-root");
    EXPECT_EQ(config.replayFile, "/tmp/slaps.replay");
}

// A recording named alone is one to play; named beside another backend it is not, and the log
// says so.
TEST_F(EnvironmentTest, ARecordingNamedAloneChoosesReplay)
{
    // Static, because only a lambda with no captures converts to a QtMessageHandler function
    // pointer. It is cleared because it outlives each run of the test.
    static std::vector<std::string> lines;
    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { lines.push_back(text.toStdString()); });
    ::setenv("THWACKO_SENSOR_REPLAY", "/tmp/slaps.replay", 1);
    const hid::BackendConfig alone = hid::backendConfigFromEnvironment(std::nullopt);
    // The copy keeps the first call's lines apart: a recording named alone must log nothing.
    const auto aloneLines = lines;
    ::setenv("THWACKO_SENSOR", "evdev", 1);
    const hid::BackendConfig beside = hid::backendConfigFromEnvironment(std::nullopt);
    // The previous handler is restored before the checks, so later output goes where it went
    // before.
    qInstallMessageHandler(previous);

    EXPECT_EQ(alone.kind, hid::BackendKind::Replay);
    EXPECT_EQ(alone.replayFile, "/tmp/slaps.replay");
    EXPECT_EQ(aloneLines, std::vector<std::string>{});
    EXPECT_EQ(beside.kind, hid::BackendKind::Evdev);
    EXPECT_EQ(lines, std::vector<std::string>{"THWACKO_SENSOR_REPLAY: not played - THWACKO_SENSOR chooses evdev"});
}

TEST_F(EnvironmentTest, UnknownOrEmptyKindMeansAutomatic)
{
    // Unlike parseBackendKind, which rejects both an unknown and an empty name, the environment
    // falls back to Automatic for them.
    for (const char* kind : {"bluetooth", ""}) {
        ::setenv("THWACKO_SENSOR", kind, 1);
        EXPECT_EQ(hid::backendConfigFromEnvironment(std::nullopt).kind, hid::BackendKind::Automatic) << kind;
    }
}

// Gives -1 when the service has no properties or lacks the key. std::get throws if the property is
// not an integer, which fails the test.
std::int64_t integerProperty(hid::Backend& backend, hid::ServiceId service, const char* key)
{
    const auto properties = backend.properties(service);
    if (!properties || !properties->count(key)) {
        return -1;
    }
    return std::get<std::int64_t>(properties->at(key));
}

TEST(FactoryTest, AutomaticListsHidrawBeforeIio)
{
    testsupport::TempDir root;
    // The length is given explicitly because the bytes are not read as a C string.
    root.write("sys/class/hidraw/hidraw0/device/report_descriptor", std::string("\x05\x01\x09\x06\xA1\x01\xC0", 7));
    root.mkdir("dev");
    // A FIFO stands in for the device node, so a file exists at that path.
    ASSERT_EQ(::mkfifo((root.path() / "dev/hidraw0").c_str(), 0600), 0);
    const fs::path iio = root.mkdir("sys/bus/iio/devices/iio:device0");
    for (const char* file : {"in_accel_x_raw", "in_accel_y_raw", "in_accel_z_raw"}) {
        root.write(iio / file, "0\n");
    }
    root.write(iio / "in_accel_scale", "0.01\n");

    auto backend = hid::makeBackend({hid::BackendKind::Automatic, root.path().string(), ""});
    std::vector<hid::ServiceId> services;
    ASSERT_EQ(backend->matchingServices(hid::kSensorServiceClass, services), hid::kSuccess);
    ASSERT_EQ(services.size(), 2u);
    // The keyboard is still listed, before the IIO device, which gets usage page 0xFF00 and usage
    // 3.
    EXPECT_EQ(integerProperty(*backend, services[0], hid::kPrimaryUsagePageKey), 0x01); // the keyboard
    EXPECT_EQ(integerProperty(*backend, services[1], hid::kPrimaryUsagePageKey), 0xFF00);
    EXPECT_EQ(integerProperty(*backend, services[1], hid::kPrimaryUsageKey), 3);

    auto device = backend->createDevice(services[1]);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->open(), hid::kSuccess);
    device->close();
    // A listed id with a value added to its high bits must name no service.
    EXPECT_FALSE(backend->properties(services[1] + (hid::ServiceId{5} << 56)));
}

// Empty when the service has no Product property.
std::string productOf(hid::Backend& backend, hid::ServiceId service)
{
    const auto properties = backend.properties(service);
    return properties && properties->count("Product") ? std::get<std::string>(properties->at("Product")) : "";
}

TEST(FactoryTest, AutomaticOrdersBufferThenInputDeviceThenPollingAndSaysWhich)
{
    testsupport::TempDir root;
    root.mkdir("dev/input");
    // A buffered device also gets scan_elements enables, buffer/enable and a /dev/iio:deviceN
    // FIFO. A polled-only one has just its name, scale and raw axes.
    const auto accelerometer = [&](int number, const std::string& name, bool buffered) {
        const fs::path iio = root.mkdir("sys/bus/iio/devices/iio:device" + std::to_string(number));
        root.write(iio / "name", name + "\n");
        root.write(iio / "in_accel_scale", "0.01\n");
        for (const char* axis : {"x", "y", "z"}) {
            root.write(iio / (std::string("in_accel_") + axis + "_raw"), "0\n");
            if (buffered) {
                root.write(iio / "scan_elements" / (std::string("in_accel_") + axis + "_en"), "0\n");
            }
        }
        if (buffered) {
            root.write(iio / "buffer/enable", "0\n");
            const fs::path node = root.path() / "dev" / ("iio:device" + std::to_string(number));
            // A failed ASSERT here returns only from the lambda, and the test goes on.
            ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);
        }
    };
    accelerometer(0, "polled-only", false);
    accelerometer(1, "buffered", true);
    const fs::path input = root.mkdir("sys/class/input/event2/device");
    root.write(input / "name", "input accelerometer\n");
    root.write(input / "properties", "40\n");
    root.write(input / "capabilities/abs", "7\n");
    ASSERT_EQ(::mkfifo((root.path() / "dev/input/event2").c_str(), 0600), 0);

    auto backend = hid::makeBackend({hid::BackendKind::Automatic, root.path().string(), ""});
    std::vector<hid::ServiceId> services;
    ASSERT_EQ(backend->matchingServices(hid::kSensorServiceClass, services), hid::kSuccess);
    std::vector<std::string> products;
    for (const hid::ServiceId service : services) {
        products.push_back(productOf(*backend, service));
    }
    // The buffered device appears twice: first as the IIO buffer sensor, then again among polled
    // devices after polled-only.
    EXPECT_EQ(products, (std::vector<std::string>{"buffered", "input accelerometer", "polled-only", "buffered"}));

    static std::vector<std::string> lines;
    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { lines.push_back(text.toStdString()); });
    auto first = backend->createDevice(services[0]);
    auto second = backend->createDevice(services[1]);
    // Restored before the ASSERTs, so a fatal failure cannot leave this test's handler installed.
    qInstallMessageHandler(previous);
    ASSERT_TRUE(first && second);
    // One line for each createDevice, each naming the kinds that came before the chosen one
    // without a usable sensor.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "sensor: using the IIO buffer sensor \"buffered\" - no usable vendor HID sensor was found before it");
    EXPECT_EQ(lines[1],
              "sensor: using the input-device sensor \"input accelerometer\" - no usable vendor HID, IIO buffer "
              "sensor was found before it");
}

TEST(FactoryTest, AutomaticSkipsASensorThisUserMayNotOpenAndSaysWhatGrantsIt)
{
    testsupport::TempDir root;
    // The unprivileged user must be able to enter the root to reach anything under it.
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    // The length is given explicitly because the bytes hold a zero byte, which would end a C
    // string.
    root.write("sys/class/hidraw/hidraw0/device/report_descriptor",
               std::string("\x06\x00\xFF\x09\x03\xA1\x01\x75\x08\x95\x16\x81\x02\xC0", 14));
    root.mkdir("dev/input");
    const fs::path input = root.mkdir("sys/class/input/event1/device");
    root.write(input / "name", "input accelerometer\n");
    root.write(input / "properties", "40\n");
    root.write(input / "capabilities/abs", "7\n");
    for (const char* node : {"dev/hidraw0", "dev/input/event1"}) {
        ASSERT_EQ(::mkfifo((root.path() / node).c_str(), 0600), 0);
        // When not run as root the nodes belong to this user, and 0600 would leave them readable
        // to it. Mode 0 removes that.
        if (::geteuid() != 0) {
            ASSERT_EQ(::chmod((root.path() / node).c_str(), 0), 0);
        }
    }
    const fs::path iio = root.mkdir("sys/bus/iio/devices/iio:device2");
    root.write(iio / "name", "polled\n");
    root.write(iio / "in_accel_scale", "0.01\n");
    for (const char* axis : {"x", "y", "z"}) {
        root.write(iio / (std::string("in_accel_") + axis + "_raw"), "0\n");
    }

    // Returns the listed products on the first line, then every logged line. The string is static
    // so that the capture-less handler can reach it.
    const std::string out = testsupport::asUnprivilegedUser([&] {
        static std::string lines;
        qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { lines += text.toStdString() + "\n"; });
        auto backend = hid::makeBackend({hid::BackendKind::Automatic, root.path().string(), ""});
        std::vector<hid::ServiceId> services;
        backend->matchingServices(hid::kSensorServiceClass, services);
        std::string products;
        for (const hid::ServiceId service : services) {
            products += productOf(*backend, service) + ";";
        }
        return products + "\n" + lines;
    });
    const std::string rules = " is not readable by this user: install resources/udev/70-thwacko-sensors.rules into "
                              "/etc/udev/rules.d/ (see the README)";
    // Only the polled IIO device is listed.
    EXPECT_EQ(out.substr(0, out.find('\n')), "polled;") << out;
    for (const char* node : {"dev/hidraw0", "dev/input/event1"}) {
        const std::string file = (root.path() / node).string();
        // Each unreadable node must be named together with its group.
        EXPECT_NE(out.find(file + " (group "), std::string::npos) << out;
        EXPECT_NE(out.find(", mode 0"), std::string::npos) << out;
    }
    EXPECT_NE(out.find("hidraw: " + (root.path() / "dev/hidraw0").string()), std::string::npos) << out;
    EXPECT_NE(out.find("evdev: " + (root.path() / "dev/input/event1").string()), std::string::npos) << out;
    // The log must say how to grant access.
    EXPECT_NE(out.find(rules), std::string::npos) << out;
}

// --- What a search tells the log -------------------------------------------------------------------

/// The lines logged under thwacko.hid while `body` runs, as the default rules let them through
/// (info and up) and all of them (debug too).
struct LogLines {
    std::vector<std::string> shown; // by default
    std::vector<std::string> all;
};

// Debug messages go to `all` and the rest to `shown`. Debug output for thwacko.hid is switched on
// only while body runs, and then the rules are cleared and the previous handler restored. The
// storage is static for the capture-less handler and is reset at each call.
LogLines logged(const std::function<void()>& body)
{
    static LogLines lines;
    lines = {};
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            (type == QtDebugMsg ? lines.all : lines.shown).push_back(text.toStdString());
        });
    QLoggingCategory::setFilterRules(QStringLiteral("thwacko.hid.debug=true"));
    body();
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    // Adds the shown lines to `all`, after the debug ones, so it holds every line; anyContains
    // only checks that a line is there.
    lines.all.insert(lines.all.end(), lines.shown.begin(), lines.shown.end());
    return lines;
}

bool anyContains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

struct SearchCase {
    const char* name;
    hid::BackendKind kind;
    std::function<void(const testsupport::TempDir&)> devices;
    // shown must match exactly; each line of told need only appear somewhere among all lines.
    std::vector<std::string> shown; // by default, {root} for the root folder
    std::vector<std::string> told;  // among all lines, with debug on
};
void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

// The expected lines show both the hidraw device (usage page 0x1, usage 0x6) and the input device
// passed over as not motion sensors.
void keyboardAndPowerButton(const testsupport::TempDir& root)
{
    root.write("sys/class/hidraw/hidraw0/device/report_descriptor", std::string("\x05\x01\x09\x06\xA1\x01\xC0", 7));
    root.mkdir("dev/input");
    ASSERT_EQ(::mkfifo((root.path() / "dev/hidraw0").c_str(), 0600), 0);
    const fs::path input = root.mkdir("sys/class/input/event3/device");
    root.write(input / "name", "Power Button\n");
    root.write(input / "properties", "0\n");
    root.write(input / "capabilities/abs", "0\n");
    ASSERT_EQ(::mkfifo((root.path() / "dev/input/event3").c_str(), 0600), 0);
}

// buffer/enable reads 1, which the search takes as the buffer being held by another process, so it
// polls the raw values instead.
void heldBuffer(const testsupport::TempDir& root)
{
    const fs::path iio = root.mkdir("sys/bus/iio/devices/iio:device0");
    root.write(iio / "name", "accel_3d\n");
    root.write(iio / "in_accel_scale", "0.01\n");
    for (const char* axis : {"x", "y", "z"}) {
        root.write(iio / (std::string("in_accel_") + axis + "_raw"), "0\n");
        root.write(iio / "scan_elements" / (std::string("in_accel_") + axis + "_en"), "0\n");
    }
    root.write(iio / "buffer/enable", "1\n");
    ASSERT_EQ(::mkfifo((root.mkdir("dev") / "iio:device0").c_str(), 0600), 0);
}

// NothingAtAll shows the default form: one line naming each kind searched with what it found,
// joined by semicolons.
const SearchCase kSearchCases[] = {
    {"NothingAtAll",
     hid::BackendKind::Automatic,
     [](const testsupport::TempDir&) {},
     {"sensor: none found - vendor HID: no device; IIO buffer: no device; input-device: no device; IIO polling: no "
      "device"},
     {"hidraw: no device {root}/dev/hidraw*", "iio buffer: no device {root}/sys/bus/iio/devices/iio:device*",
      "evdev: no device {root}/dev/input/event*", "iio polling: no device {root}/sys/bus/iio/devices/iio:device*"}},
    {"OnlyOtherDevices",
     hid::BackendKind::Automatic,
     keyboardAndPowerButton,
     {"sensor: none found - vendor HID: 1 device: 1 not a motion sensor; IIO buffer: no device; input-device: 1 "
      "device: 1 not a motion sensor; IIO polling: no device"},
     {"hidraw: {root}/dev/hidraw0 - passed over: not the motion sensor (usage page 0x1, usage 0x6)",
      "evdev: {root}/dev/input/event3 - passed over: not an accelerometer",
      "sensor: vendor HID - 1 device: 1 not a motion sensor"}},
    {"NamedBackendFindsNone",
     hid::BackendKind::Evdev,
     keyboardAndPowerButton,
     {"sensor: none found - input-device: 1 device: 1 not a motion sensor"},
     {"evdev: {root}/dev/input/event3 - passed over: not an accelerometer"}},
    {"ABufferHeldByAnotherReaderIsPolled",
     hid::BackendKind::Automatic,
     heldBuffer,
     {"iio: {root}/sys/bus/iio/devices/iio:device0: the buffer is held by another process (buffer/enable reads 1): "
      "polling the raw values instead"},
     {"iio buffer: {root}/sys/bus/iio/devices/iio:device0 - passed over: its buffer is held by another reader",
      "sensor: IIO buffer - 1 device: 1 not usable this way", "sensor: IIO polling - 1 device: 1 usable",
      "iio polling: {root}/sys/bus/iio/devices/iio:device0 - a candidate"}},
};

class SearchLog : public ::testing::TestWithParam<SearchCase> {};

// Each search tells, at debug level, every device it looked at and why it passed it over; a
// search that finds no sensor says by default what each kind of sensor found, once until that
// changes.
TEST_P(SearchLog, SaysWhatEachKindOfSensorFound)
{
    testsupport::TempDir root;
    GetParam().devices(root);
    // Replaces each "{root}" with the temporary root's path, searching again from the start after
    // every replacement.
    const auto withRoot = [&root](std::string text) {
        const std::string from = "{root}";
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from)) {
            text.replace(at, from.size(), root.path().string());
        }
        return text;
    };
    auto backend = hid::makeBackend({GetParam().kind, root.path().string(), ""});
    std::vector<hid::ServiceId> services;
    const LogLines first = logged([&] { backend->matchingServices(hid::kSensorServiceClass, services); });
    std::vector<std::string> shown;
    for (const std::string& line : GetParam().shown) {
        shown.push_back(withRoot(line));
    }
    // Exact equality: nothing else may be logged at info level or above.
    EXPECT_EQ(first.shown, shown);
    for (const std::string& line : GetParam().told) {
        EXPECT_TRUE(anyContains(first.all, withRoot(line))) << withRoot(line);
    }
    // The same finding again is not repeated by default.
    const LogLines again = logged([&] { backend->matchingServices(hid::kSensorServiceClass, services); });
    // The same backend searching again finds nothing new, so it must not repeat "none found" by
    // default.
    EXPECT_FALSE(anyContains(again.shown, "none found"));
}

INSTANTIATE_TEST_SUITE_P(All, SearchLog, ::testing::ValuesIn(kSearchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A sensor this user may not open is told apart from one that is not there.
TEST(SearchLogAccess, ASensorThisUserMayNotReadIsNamedSo)
{
    testsupport::TempDir root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    root.mkdir("dev/input");
    const fs::path input = root.mkdir("sys/class/input/event1/device");
    root.write(input / "name", "input accelerometer\n");
    root.write(input / "properties", "40\n");
    root.write(input / "capabilities/abs", "7\n");
    // mkfifo with mode 0 leaves the node unreadable to anyone but root.
    ASSERT_EQ(::mkfifo((root.path() / "dev/input/event1").c_str(), 0), 0);
    // Everything else is made readable and traversable, so the one device is found but cannot be
    // read. It is then reported as not readable rather than as no device.
    for (const fs::path& entry : fs::recursive_directory_iterator(root.path())) {
        if (fs::is_directory(entry)) {
            ::chmod(entry.c_str(), 0755);
        } else if (entry.filename() != "event1") {
            ::chmod(entry.c_str(), 0644);
        }
    }
    const std::string out = testsupport::asUnprivilegedUser([&] {
        auto backend = hid::makeBackend({hid::BackendKind::Automatic, root.path().string(), ""});
        std::vector<hid::ServiceId> services;
        std::string text;
        for (const std::string& line :
             logged([&] { backend->matchingServices(hid::kSensorServiceClass, services); }).shown) {
            text += line + "\n";
        }
        return text;
    });
    EXPECT_NE(out.find("sensor: none found - vendor HID: no device; IIO buffer: no device; input-device: 1 device: 1 "
                       "not readable by this user; IIO polling: no device\n"),
              std::string::npos)
        << out;
}

// There is only a /dev/hidraw4 FIFO with no sysfs entry. Only Hidraw lists it, and every other
// kind, Replay with a missing file among them, still returns kSuccess with no services.
TEST(FactoryTest, NamedBackendsSeeOnlyTheirOwnDevices)
{
    testsupport::TempDir root;
    root.mkdir("dev");
    ASSERT_EQ(::mkfifo((root.path() / "dev/hidraw4").c_str(), 0600), 0);
    struct Case {
        hid::BackendKind kind;
        std::size_t services;
    };
    for (const Case& c :
         {Case{hid::BackendKind::Hidraw, 1}, Case{hid::BackendKind::Iio, 0}, Case{hid::BackendKind::Evdev, 0},
          Case{hid::BackendKind::None, 0}, Case{hid::BackendKind::Replay, 0}}) {
        auto backend = hid::makeBackend({c.kind, root.path().string(), (root.path() / "absent.replay").string()});
        std::vector<hid::ServiceId> services;
        EXPECT_EQ(backend->matchingServices(hid::kSensorServiceClass, services), hid::kSuccess);
        // The kind is cast to int because the enum has no printer for the failure message.
        EXPECT_EQ(services.size(), c.services) << static_cast<int>(c.kind);
    }
}

TEST_F(EnvironmentTest, BundledRecordingIsInTheResources)
{
    const fs::path resources = testsupport::builtResourceDir();
    const hid::BackendConfig config = hid::backendConfigFromEnvironment(resources);
    // The recording found through the built resource folder must load and give exactly one
    // service.
    auto backend = hid::makeBackend({hid::BackendKind::Replay, "/", config.replayFile});
    std::vector<hid::ServiceId> services;
    ASSERT_EQ(backend->matchingServices(hid::kSensorServiceClass, services), hid::kSuccess);
    EXPECT_EQ(services.size(), 1u) << config.replayFile;
}

} // namespace
