// What the real launcher tells the user, run as a user runs it: a recording it cannot play, a
// usage error, Qt's own options, log lines that QT_LOGGING_RULES governs, and a start without Qt
// warnings.
#include "AppProcess.h"
#include "platform/hid/ReplayFile.h"
#include "support/TempDir.h"
#include "support/UnplayableRecordings.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <functional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using apptest::appEnvironment;
using apptest::terminate;
using apptest::waitForError;
using testsupport::TempDir;

namespace {

// Splits on newlines and drops the empty piece left after a final newline, so "a\nb\n" gives two
// lines and empty text gives none.
QList<QByteArray> linesOf(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.pop_back();
    }
    return lines;
}

/// The lines of `text` that do not start with `prefix`, for the failure message.
QByteArray linesWithout(const QByteArray& text, const QByteArray& prefix)
{
    QByteArray others;
    // Each kept line gets its newline back, so an empty result means every line had the prefix,
    // and any other result is itself the readable failure message.
    for (const QByteArray& line : linesOf(text)) {
        if (!line.startsWith(prefix)) {
            others += line + '\n';
        }
    }
    return others;
}

/// Leaves `home` and the folders in `open` to the unprivileged user a root run drops to.
void handToNobody(const TempDir& home)
{
    // recursive_directory_iterator does not yield the starting folder, which is why the home
    // folder gets its own chown after this loop.
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
}

// --- A recording the replay backend cannot play -------------------------------------------------

using RecordingCase = testsupport::UnplayableRecording;
using testsupport::goodRecording;

class UnplayableRecording : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(UnplayableRecording, TheStatusCardNamesTheFileAndTheReason)
{
    // The recordings folder is opened for reading and entry by others, so the process, once it has
    // dropped to uid 65534, can still reach the file created inside it.
    TempDir recordings;
    ASSERT_EQ(::chmod(recordings.path().c_str(), 0755), 0);
    // The case writes its unplayable file into the folder and returns that file's path.
    const fs::path file = GetParam().make(recordings);
    TempDir home;
    // Root reads any file: the run drops to an unprivileged user, as in LauncherTest.
    const bool dropRoot = ::geteuid() == 0;
    if (dropRoot) {
        handToNobody(home);
    }
    QProcess app;
    app.setProcessEnvironment(appEnvironment(home));
    if (dropRoot) {
        // Runs in the child after fork and before exec. The group is changed first because a
        // process that has already given up root can no longer call setgid; if either call fails,
        // the child leaves with _exit(97) before the launcher ever starts.
        app.setChildProcessModifier([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(97);
            }
        });
    }
    // THWACKO_LAUNCHER is the path of the launcher being tested. The replay sensor is pointed at
    // the bad file, and --start-listening makes the run try it straight away.
    app.start(THWACKO_LAUNCHER,
              {"--sensor", "replay", "--sensor-replay", QString::fromStdString(file.string()), "--start-listening"});
    QByteArray errors;
    // The status line turning to Error shows that the replay attempt has failed; waiting for it
    // first makes the checks below see the whole failure.
    ASSERT_TRUE(waitForError(app, errors, "thwacko.status: Error")) << errors.toStdString();
    const apptest::Ending ending = terminate(app, errors);
    ASSERT_TRUE(ending.ended);

    const QByteArray reason = GetParam().reason;
    const QByteArray path = QByteArray::fromStdString(file.string());
    const QByteArray message = "Cannot read the sensor recording " + path + ": " + reason;
    // The leading newline requires the status line to start a line of its own, and the trailing
    // one requires the message to end with the reason.
    EXPECT_TRUE(errors.contains("\nthwacko.status: error: " + message + "\n")) << errors.toStdString();
    // The same file and reason must also appear in the hid category's log line, so both outputs
    // report the same failure.
    EXPECT_TRUE(errors.contains("thwacko.hid: replay: " + path + " - " + reason + "\n")) << errors.toStdString();
    // A recording that cannot be played must not lead on to a device search and its "not found"
    // complaint.
    EXPECT_FALSE(errors.contains("Accelerometer not found")) << errors.toStdString();
    // A failed recording is an ordinary state of the application, so it must still exit with code
    // 0 when asked to stop.
    EXPECT_EQ(ending.exitCode, 0) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(All, UnplayableRecording, ::testing::ValuesIn(testsupport::unplayableRecordings()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Usage errors ---------------------------------------------------------------------------------

struct UsageCase {
    const char* name;
    QStringList args;
    // When non-null, this value is put into THWACKO_SENSOR for the run; it must not change the
    // error reported for the option.
    const char* variable; // THWACKO_SENSOR, or nullptr
    // False removes every way of reaching a display, to show that the usage error is reported
    // before any display is needed.
    bool display;         // offscreen, or no display at all
    const char* line;     // after "ThwackoApp: "
};
// Makes gtest print a failing case by its name instead of dumping the bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

#define SENSOR_VALUES "; it takes auto, hidraw, iio, evdev, replay or none"

// The last row puts a newline inside an unknown option; the expected message shows it as
// backslash-n, so the error still takes exactly one line.
const UsageCase kUsageCases[] = {
    {"UnknownValue", {"--sensor", "bogus"}, nullptr, true, "invalid value 'bogus' for option --sensor" SENSOR_VALUES},
    {"UnknownValueWithEquals",
     {"--sensor=hid"},
     nullptr,
     true,
     "invalid value 'hid' for option --sensor" SENSOR_VALUES},
    {"EmptyValue", {"--sensor="}, nullptr, true, "invalid value '' for option --sensor" SENSOR_VALUES},
    {"NoValue", {"--start-listening", "--sensor"}, nullptr, true, "option --sensor needs a value" SENSOR_VALUES},
    {"OneOfTwoUnknown",
     {"--sensor", "replay", "--sensor", "nope"},
     nullptr,
     true,
     "invalid value 'nope' for option --sensor" SENSOR_VALUES},
    {"AlsoWithAnUnknownVariable",
     {"--sensor", "bogus"},
     "alsobogus",
     true,
     "invalid value 'bogus' for option --sensor" SENSOR_VALUES},
    {"WithoutADisplay",
     {"--sensor", "bogus"},
     nullptr,
     false,
     "invalid value 'bogus' for option --sensor" SENSOR_VALUES},
    {"ReplayWithoutAFile",
     {"--sensor", "replay", "--sensor-replay"},
     nullptr,
     true,
     "option --sensor-replay needs a value; it takes the file of a sensor recording"},
    {"UnknownOption", {"--bogus"}, nullptr, true, "unknown option --bogus; see ThwackoApp --help"},
    {"UnknownOptionAmongQts",
     {"-platform", "offscreen", "-x", "--start-listening"},
     nullptr,
     true,
     "unknown option -x; see ThwackoApp --help"},
    {"UnknownOptionWithoutADisplay", {"--bogus"}, nullptr, false, "unknown option --bogus; see ThwackoApp --help"},
    {"AnOperand", {"knocks.replay"}, nullptr, true, "unexpected argument 'knocks.replay'; see ThwackoApp --help"},
    {"AQtOptionWithoutItsValue", {"-style"}, nullptr, true, "option -style needs a value"},
    {"ARecordingWithAnotherSensor",
     {"--sensor-replay", "knocks.replay", "--sensor", "evdev"},
     "replay",
     true,
     "option --sensor-replay plays a recording, which --sensor evdev does not; leave out --sensor or give --sensor "
     "replay"},
    {"AnOptionForgingALine",
     {"--bogus\nthwacko.app: fake line"},
     nullptr,
     true,
     "unknown option --bogus\\nthwacko.app: fake line; see ThwackoApp --help"},
};

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, AreOneLineNamingTheOptionBeforeAnythingOpens)
{
    TempDir home;
    QProcessEnvironment env = appEnvironment(home);
    if (GetParam().variable) {
        // The variable is set only when the row names one, so the other rows run without it.
        env.insert("THWACKO_SENSOR", GetParam().variable);
    }
    if (!GetParam().display) {
        // All three are removed so that no platform or display can be found at all.
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
    }
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(THWACKO_LAUNCHER, GetParam().args);
    // A usage error must end the process by itself, without being signalled, within 30000 ms.
    ASSERT_TRUE(app.waitForFinished(30000));
    const std::string errors = app.readAllStandardError().toStdString();

    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << errors;
    // Code 2 marks a usage error and tells it apart from a normal exit (0) and from the -1 that a
    // crash would give.
    EXPECT_EQ(app.exitCode(), 2) << errors;
    // Standard error must hold exactly one line, prefixed with the launcher's base name.
    EXPECT_EQ(errors, "ThwackoApp: " + std::string(GetParam().line) + "\n");
    EXPECT_EQ(app.readAllStandardOutput().toStdString(), "");
    // No settings, caches, sound set-up, analytics store or single-instance lock were made.
    EXPECT_TRUE(fs::is_empty(home.path())) << fs::directory_iterator(home.path())->path();
}

INSTANTIATE_TEST_SUITE_P(All, UsageErrors, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Qt's own options still reach Qt: the application starts with them (without a display, only
// because "-platform offscreen" reached Qt).
struct QtOptionCase {
    const char* name;
    QStringList args;
    const char* variable; // QT_QPA_PLATFORM, or nullptr for none
};
void PrintTo(const QtOptionCase& c, std::ostream* out) { *out << c.name; }

// The Platform rows set no QT_QPA_PLATFORM, so only the option itself can give Qt the offscreen
// platform; the Style rows set the variable instead, because -style alone would leave no usable
// platform.
const QtOptionCase kQtOptionCases[] = {
    {"Platform", {"-platform", "offscreen"}, nullptr},
    {"PlatformWithTwoDashes", {"--platform", "offscreen"}, nullptr},
    {"Style", {"-style", "Fusion"}, "offscreen"},
    {"StyleWithEquals", {"--style=Fusion", "-reverse"}, "offscreen"},
    {"AmongOurs",
     {"--sensor", "replay", "-qwindowtitle", "Slaps", "--start-listening", "-platform", "offscreen"},
     nullptr},
};

class QtOptions : public ::testing::TestWithParam<QtOptionCase> {};

TEST_P(QtOptions, StillWork)
{
    TempDir home;
    QProcessEnvironment env = appEnvironment(home);
    // The test clears every display setting, and then gives back QT_QPA_PLATFORM only where the
    // row asks for it.
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (GetParam().variable) {
        env.insert("QT_QPA_PLATFORM", GetParam().variable);
    }
    QStringList args = GetParam().args;
    // Rows without --start-listening get "--sensor replay --start-listening" appended, so every
    // run goes on to reach the Listening line; AmongOurs already has both.
    if (!args.contains("--start-listening")) {
        args << "--sensor"
             << "replay"
             << "--start-listening";
    }
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(THWACKO_LAUNCHER, args);
    QByteArray errors;
    // Reaching "Listening" shows that the Qt options were accepted and the application really
    // started.
    ASSERT_TRUE(waitForError(app, errors, "thwacko.status: Listening for slaps...")) << errors.toStdString();
    const apptest::Ending ending = terminate(app, errors);
    ASSERT_TRUE(ending.ended);
    // Every line on standard error must carry one of the application's categories; a Qt warning
    // about an option, which has no such prefix, would make this fail.
    EXPECT_EQ(linesWithout(errors, "thwacko."), "") << errors.toStdString();
    EXPECT_EQ(ending.exitCode, 0) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(All, QtOptions, ::testing::ValuesIn(kQtOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An unknown THWACKO_SENSOR is warned about and auto is used; the option wins over the variable,
// and then nothing names the variable.
TEST(SensorVariable, AnUnknownValueIsNamedOnlyWhenTheVariableChoseTheSensor)
{
    // Given as THWACKO_SENSOR_ROOT, this empty folder makes any search for a device find nothing,
    // so the run ends its start in the Error status.
    TempDir sensors; // no sensor of any kind
    // The same run is made twice: once with the variable deciding the sensor, and once with
    // --sensor none overriding it.
    for (const bool option : {false, true}) {
        SCOPED_TRACE(option ? "with --sensor none" : "variable alone");
        TempDir home;
        QProcessEnvironment env = appEnvironment(home);
        env.insert("THWACKO_SENSOR", "bogus");
        env.insert("THWACKO_SENSOR_ROOT", QString::fromStdString(sensors.path().string()));
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(THWACKO_LAUNCHER,
                  option ? QStringList{"--sensor", "none", "--start-listening"} : QStringList{"--start-listening"});
        QByteArray errors;
        ASSERT_TRUE(waitForError(app, errors, "thwacko.status: Error")) << errors.toStdString();
        const apptest::Ending ending = terminate(app, errors);
        ASSERT_TRUE(ending.ended);
        // The warning about the unknown value is expected only when no option chose the sensor.
        EXPECT_EQ(errors.contains("thwacko.hid: THWACKO_SENSOR: unknown backend bogus - using auto\n"), !option)
            << errors.toStdString();
        if (option) {
            // With the option given, the variable must not be named anywhere in the output, not
            // merely left out of the warning.
            EXPECT_FALSE(errors.contains("THWACKO_SENSOR")) << errors.toStdString();
        }
        EXPECT_EQ(ending.exitCode, 0) << errors.toStdString();
    }
}

// A recording named alone is played, on the command line as in the environment; the command line
// wins over the environment, and a recording the environment names beside another sensor is
// warned about and not played.
struct RecordingChoiceCase {
    const char* name;
    QStringList args;      // before --start-listening; {knocks} stands for the shipped recording
    const char* sensor;    // THWACKO_SENSOR, or nullptr
    const char* recording; // THWACKO_SENSOR_REPLAY, or nullptr
    bool played;
    bool warned; // that THWACKO_SENSOR_REPLAY is not played
};
void PrintTo(const RecordingChoiceCase& c, std::ostream* out) { *out << c.name; }

const RecordingChoiceCase kRecordingChoices[] = {
    {"OptionAlone", {"--sensor-replay", "{knocks}"}, nullptr, nullptr, true, false},
    {"OptionOverTheSensorVariable", {"--sensor-replay={knocks}"}, "none", nullptr, true, false},
    {"OptionOverBothVariables", {"--sensor-replay", "{knocks}"}, "auto", "/nowhere/else.replay", true, false},
    {"VariableAlone", {}, nullptr, "{knocks}", true, false},
    {"VariableBesideAnotherSensor", {}, "none", "{knocks}", false, true},
    {"SensorOptionOverTheVariable", {"--sensor", "none"}, nullptr, "{knocks}", false, false},
};

class RecordingChoice : public ::testing::TestWithParam<RecordingChoiceCase> {};

TEST_P(RecordingChoice, ARecordingNamedAloneIsPlayed)
{
    // The path of the shipped recording of knocks in the built resources; it replaces the {knocks}
    // placeholder in the rows.
    const QString knocks = QString::fromStdString((testsupport::builtResourceDir() / "sensor/knocks.replay").string());
    // Takes its text by value, so replace() changes a copy and the table rows are left as they
    // are.
    const auto withKnocks = [&knocks](QString text) { return text.replace("{knocks}", knocks); };
    // With no devices to be found, only a played recording can make the application reach
    // listening.
    TempDir sensors; // no sensor of any kind: only the recording can listen
    TempDir home;
    QProcessEnvironment env = appEnvironment(home);
    env.insert("THWACKO_SENSOR_ROOT", QString::fromStdString(sensors.path().string()));
    if (GetParam().sensor) {
        env.insert("THWACKO_SENSOR", GetParam().sensor);
    }
    if (GetParam().recording) {
        env.insert("THWACKO_SENSOR_REPLAY", withKnocks(GetParam().recording));
    }
    QStringList args;
    for (const QString& arg : GetParam().args) {
        args << withKnocks(arg);
    }
    QProcess app;
    app.setProcessEnvironment(env);
    // Appending --start-listening to the arguments makes the run start listening without any user
    // action.
    app.start(THWACKO_LAUNCHER, args << "--start-listening");
    // The recorded knocks are answered: the slap log has a line.
    QByteArray errors;
    // A played recording leads to a line in the slap log; a recording that is not played leads to
    // the Error status instead.
    ASSERT_TRUE(waitForError(app, errors, GetParam().played ? "thwacko.slaps: " : "thwacko.status: Error"))
        << errors.toStdString();
    const apptest::Ending ending = terminate(app, errors);
    ASSERT_TRUE(ending.ended);
    // "Listening" should appear exactly when the recording was played.
    EXPECT_EQ(errors.contains("thwacko.status: Listening for slaps..."), GetParam().played) << errors.toStdString();
    // Expected only in VariableBesideAnotherSensor, where THWACKO_SENSOR none stands beside the
    // recording variable; in SensorOptionOverTheVariable, the option decides and no warning is
    // given.
    EXPECT_EQ(errors.contains("thwacko.hid: THWACKO_SENSOR_REPLAY: not played - THWACKO_SENSOR chooses none\n"),
              GetParam().warned)
        << errors.toStdString();
    EXPECT_EQ(ending.exitCode, 0) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(All, RecordingChoice, ::testing::ValuesIn(kRecordingChoices),
                         [](const auto& info) { return std::string(info.param.name); });

// --- QT_LOGGING_RULES governs every line ---------------------------------------------------------

struct LogCase {
    const char* name;
    // Sets up the home folder or the environment before the launch so that the case's line gets
    // written.
    std::function<void(const TempDir& home, QProcessEnvironment& env)> prepare;
    QStringList args;
    const char* line; // with its category; {home} stands for the home folder
};
void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

// Each case makes the application write a known line from a different category: settings, audio,
// hid replay, device search, and the sensor variable.
const LogCase kLogCases[] =
    {
        {"DamagedSettings",
         [](const TempDir& home, QProcessEnvironment&) {
    // An unreadable settings file, which the application renames with the .corrupt suffix and
    // reports.
    home.write("config/ThwackoApp/ThwackoApp.plist", "not a plist");
         },
         {"--sensor", "none"},
         "thwacko.foundation: UserDefaults: {home}/config/ThwackoApp/ThwackoApp.plist: unreadable; moved aside to "
         "ThwackoApp.plist.corrupt"},
        {"ResourcesWithoutSounds",
         [](const TempDir& home, QProcessEnvironment& env) {
    // A resources folder that exists but has no Audio/pain inside it.
    env.insert("THWACKO_RESOURCES", QString::fromStdString(home.mkdir("resources").string()));
         },
         {"--sensor", "none", "--start-listening"},
         "thwacko.audio: Bundled audio: not a directory: {home}/resources/Audio/pain"},
              {"UnplayableRecording",
               [](const TempDir& home, QProcessEnvironment&) { home.write("empty.replay", ""); },
               {"--sensor", "replay", "--sensor-replay", "{home}/empty.replay", "--start-listening"},
               "thwacko.hid: replay: {home}/empty.replay - file is empty"},
              {"NoSensorFound",
               [](const TempDir& home, QProcessEnvironment& env) {
    // An empty sensor root, so each of the four kinds of search reports that it found no device.
    env.insert("THWACKO_SENSOR_ROOT", QString::fromStdString(home.mkdir("sensors").string()));
               },
               {"--start-listening"},
               "thwacko.hid: sensor: none found - vendor HID: no device; IIO buffer: no device; input-device: no "
               "device; IIO polling: no device"},
    {"UnknownSensorVariable",
     [](const TempDir& home, QProcessEnvironment& env) {
    env.insert("THWACKO_SENSOR", "bogus");
    env.insert("THWACKO_SENSOR_ROOT", QString::fromStdString(home.mkdir("sensors").string()));
     },
     {"--start-listening"},
     "thwacko.hid: THWACKO_SENSOR: unknown backend bogus - using auto"},
    };

// Puts the run's real home path wherever {home} appears; the text is taken by value, so the
// original stays unchanged.
QString withHome(QString text, const TempDir& home)
{
    return text.replace("{home}", QString::fromStdString(home.path().string()));
}

class LoggingRules : public ::testing::TestWithParam<LogCase> {
protected:
    /// Runs the case with `rules` (none when empty) until `waitFor` is written, then ends it.
    QByteArray run(const char* rules, const char* waitFor)
    {
        TempDir home;
        QProcessEnvironment env = appEnvironment(home);
        GetParam().prepare(home, env);
        // An empty `rules` string leaves QT_LOGGING_RULES unset, since appEnvironment has already
        // removed it.
        if (*rules) {
            env.insert("QT_LOGGING_RULES", rules);
        }
        QStringList args;
        for (const QString& arg : GetParam().args) {
            args << withHome(arg, home);
        }
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(THWACKO_LAUNCHER, args);
        QByteArray errors;
        const QByteArray wanted = withHome(waitFor, home).toUtf8();
        // EXPECT rather than ASSERT, so that on failure the helper still stops the process and
        // returns what it collected.
        EXPECT_TRUE(waitForError(app, errors, wanted.constData())) << errors.toStdString();
        const apptest::Ending ending = terminate(app, errors);
        EXPECT_TRUE(ending.ended);
        EXPECT_EQ(ending.exitCode, 0) << errors.toStdString();
        return errors;
    }
};

// Makes two separate runs of the same case, each with its own home folder.
TEST_P(LoggingRules, EveryLineHasACategoryThatTheRulesSwitchOff)
{
    // Unruled, the line is there, and every line carries one of the application's categories.
    const QByteArray unruled = run("", GetParam().line);
    // Even the case's own line must sit under one of the application's categories.
    EXPECT_EQ(linesWithout(unruled, "thwacko."), "") << unruled.toStdString();

    // Everything of ours switched off but the application's own lines, which mark the run's
    // start and end: nothing else is left.
    const QByteArray ruled = run("thwacko.*=false;thwacko.app=true", "thwacko.app: launched");
    // With only thwacko.app allowed, the case's line and every other line of ours must disappear;
    // waiting for "launched" confirms that the allowed category still prints.
    EXPECT_EQ(linesWithout(ruled, "thwacko.app: "), "") << ruled.toStdString();
    // The end-of-run line shows that the allowed category still prints up to the moment the
    // process exits.
    EXPECT_TRUE(ruled.contains("thwacko.app: terminating")) << ruled.toStdString();
}

INSTANTIATE_TEST_SUITE_P(All, LoggingRules, ::testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No sensor found: by default one line says what each kind of sensor found, however often the
// window and Start look again; with the category's debug level on, each device searched for is
// told too.
TEST(NoSensorFound, IsToldOnceByDefaultAndDeviceByDeviceAtDebugLevel)
{
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "thwacko.hid.debug=true" : "default rules");
        TempDir home;
        QProcessEnvironment env = appEnvironment(home);
        // An empty sensor root makes every search come up empty.
        env.insert("THWACKO_SENSOR_ROOT", QString::fromStdString(home.mkdir("sensors").string()));
        if (debug) {
            env.insert("QT_LOGGING_RULES", "thwacko.hid.debug=true");
        }
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(THWACKO_LAUNCHER, {"--start-listening"});
        QByteArray errors;
        ASSERT_TRUE(waitForError(app, errors, "thwacko.status: Error")) << errors.toStdString();
        const apptest::Ending ending = terminate(app, errors);
        ASSERT_TRUE(ending.ended);
        // Exactly one summary line is expected, even though the window and Start may search again.
        EXPECT_EQ(errors.count("thwacko.hid: sensor: none found - "), 1) << errors.toStdString();
        // At debug level, each search also names the device pattern it looked for under the sensor
        // root.
        const QByteArray devices = "thwacko.hid: hidraw: no device " + QByteArray::fromStdString(home.path().string()) +
                                   "/sensors/dev/hidraw*\n";
        EXPECT_EQ(errors.contains(devices), debug) << errors.toStdString();
        EXPECT_EQ(ending.exitCode, 0) << errors.toStdString();
    }
}

// --- Names from outside stay on their line -------------------------------------------------------

// Each name holds a newline followed by what looks like a line of the application's own.
const LogCase kForgingNames[] =
    {
        {"ARecording",
         [](const TempDir&, QProcessEnvironment&) {},
         {"--sensor", "replay", "--sensor-replay", "{home}/evil\nthwacko.app: fake line", "--start-listening"},
         "thwacko.status: error: Cannot read the sensor recording {home}/evil\\nthwacko.app: fake line: No such file "
         "or directory"},
        {"TheResourcesFolder",
         [](const TempDir& home, QProcessEnvironment& env) {
    // Creates the resources folder with a newline in its name.
    env.insert("THWACKO_RESOURCES", QString::fromStdString(home.mkdir("res\nthwacko.app: fake line").string()));
         },
         {"--sensor", "none", "--start-listening"},
         "thwacko.audio: Bundled audio: not a directory: {home}/res\\nthwacko.app: fake line/Audio/pain"},
        {"TheSettingsFolder",
         [](const TempDir& home, QProcessEnvironment& env) {
    // The settings file is written under a config folder whose name contains a newline, and
    // XDG_CONFIG_HOME points at that folder.
    home.write("conf\nthwacko.app: fake line/ThwackoApp/ThwackoApp.plist", "not a plist");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home.path() / "conf\nthwacko.app: fake line").string()));
         },
         {"--sensor", "none"},
         "thwacko.foundation: UserDefaults: {home}/conf\\nthwacko.app: fake line/ThwackoApp/ThwackoApp.plist: "
         "unreadable; moved aside to ThwackoApp.plist.corrupt"},
              {"TheSensorVariable",
               [](const TempDir& home, QProcessEnvironment& env) {
    // The sensor name itself carries the newline; the empty root makes the search fall back to
    // auto and find nothing.
    env.insert("THWACKO_SENSOR", "bogus\nthwacko.app: fake line");
    env.insert("THWACKO_SENSOR_ROOT", QString::fromStdString(home.mkdir("sensors").string()));
               },
               {"--start-listening"},
               "thwacko.hid: THWACKO_SENSOR: unknown backend bogus\\nthwacko.app: fake line - using auto"},
    };

class ForgingNames : public ::testing::TestWithParam<LogCase> {};

TEST_P(ForgingNames, AreEscapedSoThatEveryLineIsOneEventWithItsCategory)
{
    TempDir home;
    QProcessEnvironment env = appEnvironment(home);
    GetParam().prepare(home, env);
    QStringList args;
    for (const QString& arg : GetParam().args) {
        args << withHome(arg, home);
    }
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(THWACKO_LAUNCHER, args);
    QByteArray errors;
    const QByteArray wanted = withHome(GetParam().line, home).toUtf8();
    // The expected line has the newline escaped as backslash-n; finding it shows that the name was
    // escaped.
    ASSERT_TRUE(waitForError(app, errors, wanted.constData())) << errors.toStdString();
    const apptest::Ending ending = terminate(app, errors);
    ASSERT_TRUE(ending.ended);

    // The escaped name must appear as one whole line, not just somewhere inside the output.
    EXPECT_TRUE(linesOf(errors).contains(wanted)) << errors.toStdString();
    for (const QByteArray& line : linesOf(errors)) {
        // The application's own lines, and no line made of the rest of a name.
        EXPECT_TRUE(line.startsWith("thwacko.")) << line.toStdString();
        EXPECT_FALSE(line.startsWith("thwacko.app: fake")) << line.toStdString();
    }
    EXPECT_EQ(ending.exitCode, 0) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(All, ForgingNames, ::testing::ValuesIn(kForgingNames),
                         [](const auto& info) { return std::string(info.param.name); });

// All of the application's lines switched off, a damaged settings file is set aside without a word.
TEST(LoggingRulesAll, LeaveStandardErrorEmpty)
{
    TempDir home;
    // Keeps the path so the test can wait for the renamed copy appearing next to it.
    const fs::path settings = home.write("config/ThwackoApp/ThwackoApp.plist", "not a plist");
    QProcessEnvironment env = appEnvironment(home);
    env.insert("QT_LOGGING_RULES", "thwacko.*=false");
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(THWACKO_LAUNCHER, {"--sensor", "none", "--start-listening"});
    // Its line is written right after the file is moved aside, before the event loop runs.
    ASSERT_TRUE(
        testsupport::pumpUntil([&] { return fs::exists(settings.string() + ".corrupt"); }, std::chrono::seconds(30)));
    // Starts empty; terminate adds everything the process wrote to standard error, and all of it
    // must be nothing.
    QByteArray errors;
    const apptest::Ending ending = terminate(app, errors);
    ASSERT_TRUE(ending.ended);
    // With every thwacko category off, even the notice about the renamed settings file must not
    // appear.
    EXPECT_EQ(errors.toStdString(), "");
    EXPECT_EQ(ending.exitCode, 0);
}

// --- A normal start prints no Qt warning ---------------------------------------------------------

TEST(NormalStart, PrintsNoQtWarning)
{
    // The first launch shows the onboarding, while a later launch starts from a settings file
    // marked as onboarded; both paths must stay free of warnings.
    for (const bool onboarded : {false, true}) {
        SCOPED_TRACE(onboarded ? "a later launch" : "the first launch");
        TempDir home;
        if (onboarded) {
            // A valid settings file whose single key marks onboarding as completed.
            home.write("config/ThwackoApp/ThwackoApp.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>Bonkly.hasCompletedOnboarding</key><true/></dict></plist>\n");
        }
        QProcess app;
        app.setProcessEnvironment(appEnvironment(home));
        app.start(THWACKO_LAUNCHER, {"--sensor", "replay", "--start-listening"});
        QByteArray errors;
        ASSERT_TRUE(waitForError(app, errors, "thwacko.status: Listening for slaps...")) << errors.toStdString();
        const apptest::Ending ending = terminate(app, errors);
        ASSERT_TRUE(ending.ended);
        // Any line outside the application's categories, such as a Qt warning, makes the check
        // fail and is shown in the message.
        EXPECT_EQ(linesWithout(errors, "thwacko."), "") << errors.toStdString();
        EXPECT_EQ(ending.exitCode, 0) << errors.toStdString();
    }
}

} // namespace
