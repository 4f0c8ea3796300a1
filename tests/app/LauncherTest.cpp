// The real launcher and application library, run as a user would run them (offscreen, no sound
// card, the recorded sensor).
#include "../platform/hid/FakeIioDevice.h"
#include "AppProcess.h"
#include "platform/foundation/UserDefaults.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <QRegularExpression>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

using apptest::appEnvironment;
using apptest::waitForError;

} // namespace

TEST(Launcher, RunsTheApplicationAndStopsListeningOnSigterm)
{
    TempDir home;
    QProcess app;
    app.setProcessEnvironment(appEnvironment(home));
    app.start(THWACKO_LAUNCHER, {"--sensor", "replay", "--start-listening"});
    ASSERT_TRUE(app.waitForStarted());

    QByteArray errors;
    ASSERT_TRUE(waitForError(app, errors, "thwacko.status: Listening for slaps...")) << errors.toStdString();
    // Calling apptest::terminate with no signal argument ends the run; ending.ended must hold
    // before exitCode is read, since an exit code means nothing for a process that never finished.
    const apptest::Ending ending = apptest::terminate(app, errors);
    ASSERT_TRUE(ending.ended) << errors.toStdString();

    EXPECT_EQ(ending.exitCode, 0) << errors.toStdString();
    // The state it ended in, then the stop that termination brings.
    const auto terminating = errors.indexOf("thwacko.app: terminating; status: Listening for slaps...");
    EXPECT_GE(terminating, 0) << errors.toStdString();
    // Searching from the offset of the terminating line gives either -1 or a position after it.
    // For example, terminating at 120 and Stopped at 180 passes, while a Stopped logged only at 40
    // gives -1 and fails. So a stop logged before termination does not count.
    EXPECT_GT(errors.indexOf("thwacko.status: Stopped", terminating), terminating) << errors.toStdString();
    // The onboarding flag is written back at every launch.
    foundation::UserDefaults defaults(home.path() / "config/ThwackoApp/ThwackoApp.plist");
    EXPECT_TRUE(defaults.object("Bonkly.hasCompletedOnboarding"));
    // The sound output's update size, configured at start-up.
    EXPECT_TRUE(fs::is_regular_file(home.path() / "cache/ThwackoApp/openal.conf"));
}

TEST(Launcher, TellsWhyListeningFailedAndEndsWithIt)
{
    TempDir home;
    QProcess app;
    app.setProcessEnvironment(appEnvironment(home));
    app.start(THWACKO_LAUNCHER, {"--sensor", "none", "--start-listening"});
    QByteArray errors;
    // Waiting on the bare Error status line ends the wait at the first error state, whatever its
    // wording; the exact reason is then checked with contains against the whole log.
    ASSERT_TRUE(waitForError(app, errors, "thwacko.status: Error")) << errors.toStdString();
    const apptest::Ending ending = apptest::terminate(app, errors);
    ASSERT_TRUE(ending.ended) << errors.toStdString();

    const QByteArray error = "Accelerometer not found. Make sure this laptop has a motion sensor.";
    EXPECT_TRUE(errors.contains("thwacko.status: error: " + error)) << errors.toStdString();
    EXPECT_TRUE(errors.contains("thwacko.app: terminating; status: Error; error: " + error)) << errors.toStdString();
    EXPECT_EQ(ending.exitCode, 0);
}

// What the application writes to its log names no Mac: a run that finds no sensor, and a run
// that finds one (the recording) and listens.
TEST(Launcher, ItsLogNamesNoMac)
{
    // The word boundaries match each name only as a whole word, so "Machine" or "machine" in a log
    // line is not a hit.
    const QRegularExpression macWords(QStringLiteral("\\b(Mac|MacBooks?|macOS|Apple Silicon|IORegistry)\\b"));
    // One empty tree serves both iterations; only its emptiness matters, and it is never written
    // to.
    TempDir sensors; // an empty device tree: no sensor of any kind
    for (const QStringList& args : {QStringList{"--sensor", "auto", "--start-listening"},
                                    QStringList{"--sensor", "replay", "--start-listening"}}) {
        // A fresh home per iteration keeps the second run from seeing settings or cache written by
        // the first.
        TempDir home;
        QProcessEnvironment env = appEnvironment(home);
        env.insert("THWACKO_SENSOR_ROOT", QString::fromStdString(sensors.path().string()));
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(THWACKO_LAUNCHER, args);
        QByteArray errors;
        // On an empty tree the auto run cannot reach listening, so it waits for the Error status
        // instead; either way the log holds start-up and a sensor outcome before it is scanned.
        ASSERT_TRUE(waitForError(app, errors, args[1] == "auto" ? "thwacko.status: Error" : "Listening for slaps..."))
            << errors.toStdString();
        const apptest::Ending ending = apptest::terminate(app, errors);
        ASSERT_TRUE(ending.ended) << errors.toStdString();
        // The log is scanned once, after termination, so lines written while ending are covered
        // too; on failure the matched word is printed before the log.
        const auto match = macWords.match(QString::fromUtf8(errors));
        EXPECT_FALSE(match.hasMatch()) << match.captured().toStdString() << " in:\n" << errors.toStdString();
    }
}

// A user who may not read the motion sensor learns it, and what grants access, from the status
// card's error; the application runs as an unprivileged user against a sensor only root may read.
TEST(Launcher, AnUnreadableSensorSaysWhichRulesFileGrantsAccess)
{
    TempDir sensors;
    // The temporary folder is opened to mode 0755 so that a child running as another user can
    // traverse it down to the device tree.
    ASSERT_EQ(::chmod(sensors.path().c_str(), 0755), 0);
    sensors.write("sys/class/hidraw/hidraw0/device/report_descriptor",
                  std::string("\x06\x00\xFF\x09\x03\xA1\x01\x75\x08\x95\x16\x81\x02\xC0", 14));
    sensors.mkdir("dev");
    // The device node is a FIFO owned by the test with mode 0600, so a child running as another
    // user is refused when it opens it.
    ASSERT_EQ(::mkfifo((sensors.path() / "dev/hidraw0").c_str(), 0600), 0);
    // Every folder and the descriptor file are made world-readable, leaving the device node as the
    // one thing the child cannot open. The error therefore comes from opening the sensor rather
    // than from finding it.
    for (const char* folder : {"sys", "sys/class", "sys/class/hidraw", "sys/class/hidraw/hidraw0",
                               "sys/class/hidraw/hidraw0/device", "dev"}) {
        ::chmod((sensors.path() / folder).c_str(), 0755);
    }
    ::chmod((sensors.path() / "sys/class/hidraw/hidraw0/device/report_descriptor").c_str(), 0644);

    TempDir home;
    // A root child would pass every permission check, so when the test runs as root the child is
    // made to drop to the unprivileged id below.
    const bool dropRoot = ::geteuid() == 0;
    if (dropRoot) {
        // recursive_directory_iterator does not yield its starting folder, which is why the home
        // folder itself is chowned separately below. Both are handed over before the child starts
        // so it can still write its settings and cache after dropping root.
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
            ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
    }
    QProcessEnvironment env = appEnvironment(home);
    env.insert("THWACKO_SENSOR_ROOT", QString::fromStdString(sensors.path().string()));
    QProcess app;
    app.setProcessEnvironment(env);
    if (dropRoot) {
        // The modifier runs in the child after fork and before exec. setgid comes first because
        // once the uid is dropped the process may no longer change its group. If either call
        // fails, the child exits at once instead of running the launcher as root.
        app.setChildProcessModifier([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(97);
            }
        });
    }
    app.start(THWACKO_LAUNCHER, {"--sensor", "auto", "--start-listening"});
    QByteArray errors;
    ASSERT_TRUE(waitForError(app, errors, "thwacko.status: Error")) << errors.toStdString();
    const apptest::Ending ending = apptest::terminate(app, errors);
    ASSERT_TRUE(ending.ended) << errors.toStdString();
    // The expected text fixes the error code and the rules file name exactly, so any rewording of
    // the message fails this check.
    EXPECT_TRUE(errors.contains("thwacko.status: error: Cannot open accelerometer (code: 0xfffffff3). This user may "
                                "not read the motion sensor; the udev rules file 70-thwacko-sensors.rules grants "
                                "access."))
        << errors.toStdString();
    EXPECT_EQ(ending.exitCode, 0) << errors.toStdString();
}

// Ctrl-C, a kill and the closing of the terminal it was started from (SIGHUP) end it as its menu
// does: listening stops and the sensor's buffer is put back as it was, with no record of it left.
class TerminationSignal : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignal, EndsInOrderAndPutsTheSensorBack)
{
    TempDir sensors;
    const fs::path device = hidtest::addIioDevice(sensors);
    TempDir home;
    QProcessEnvironment env = appEnvironment(home);
    env.insert("THWACKO_SENSOR_ROOT", QString::fromStdString(sensors.path().string()));
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(THWACKO_LAUNCHER, {"--sensor", "iio", "--start-listening"});
    QByteArray errors;
    ASSERT_TRUE(waitForError(app, errors, "thwacko.status: Listening for slaps...")) << errors.toStdString();
    const auto read = [](const fs::path& file) {
        QFile in(QString::fromStdString(file.string()));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("unreadable");
    };
    // buffer/enable must read "1\n" before the signal is sent. Without this, the "0\n" checks
    // after termination could pass with no setup ever having happened. An unopenable file reads as
    // "unreadable", so it fails the comparison rather than matching an empty value.
    ASSERT_EQ(read(device / "buffer/enable"), "1\n") << "the buffer is not set up: " << errors.toStdString();

    // The third argument sends the parameterised signal instead of the default one.
    const apptest::Ending ending = apptest::terminate(app, errors, GetParam());
    ASSERT_TRUE(ending.ended) << errors.toStdString();
    EXPECT_EQ(ending.exitCode, 0) << errors.toStdString();
    const auto terminating = errors.indexOf("thwacko.app: terminating; status: Listening for slaps...");
    EXPECT_GE(terminating, 0) << errors.toStdString();
    EXPECT_GT(errors.indexOf("thwacko.status: Stopped", terminating), terminating) << errors.toStdString();
    EXPECT_EQ(read(device / "buffer/enable"), "0\n");
    EXPECT_EQ(read(device / "scan_elements/in_accel_x_en"), "0\n");
    EXPECT_EQ(read(device / "trigger/current_trigger"), "\n");
    const fs::path records = home.path() / "thwacko-sensor";
    // The records folder may be absent or empty. gtest evaluates the streamed path only on
    // failure, that is, only when the folder exists and holds an entry, so the iterator is
    // dereferenced only then.
    EXPECT_TRUE(!fs::exists(records) || fs::is_empty(records)) << fs::directory_iterator(records)->path();
}

// sigabbrev_np drops the SIG prefix, so SIGHUP names its instance "HUP".
INSTANTIATE_TEST_SUITE_P(All, TerminationSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Started with nohup, it outlives the terminal: a SIGHUP leaves it running, and it still answers
// a later launch.
TEST(Launcher, UnderNohupAHangUpLeavesItRunning)
{
    TempDir home;
    QProcess app;
    app.setProcessEnvironment(appEnvironment(home));
    // A disposition set to SIG_IGN survives exec, so the launcher starts with SIGHUP ignored, as
    // it would under nohup.
    app.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    app.start(THWACKO_LAUNCHER, {"--sensor", "none"});
    QByteArray errors;
    ASSERT_TRUE(waitForError(app, errors, "thwacko.app: launched")) << errors.toStdString();
    ::kill(static_cast<pid_t>(app.processId()), SIGHUP);

    QProcess again;
    again.setProcessEnvironment(appEnvironment(home));
    // The second launch shares the same home and must exit 0 on its own. The first process logging
    // that it launched again shows the second launch reached the running instance.
    again.start(THWACKO_LAUNCHER, {"--sensor", "none"});
    ASSERT_TRUE(again.waitForFinished(30000));
    EXPECT_EQ(again.exitCode(), 0) << again.readAllStandardError().toStdString();
    ASSERT_TRUE(waitForError(app, errors, "thwacko.app: launched again")) << errors.toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_FALSE(errors.contains("terminating")) << errors.toStdString();

    const apptest::Ending ending = apptest::terminate(app, errors);
    ASSERT_TRUE(ending.ended) << errors.toStdString();
    EXPECT_EQ(ending.exitCode, 0) << errors.toStdString();
}

TEST(Launcher, MissingResourcesAreNamedAndTheApplicationRunsOn)
{
    TempDir home;
    // The path lies under the fresh temporary home and is never created, so it cannot exist.
    const std::string resources = (home.path() / "gone").string();
    QProcessEnvironment env = appEnvironment(home);
    env.insert("THWACKO_RESOURCES", QString::fromStdString(resources));
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(THWACKO_LAUNCHER, {"--sensor", "none", "--start-listening"});
    QByteArray errors;
    const std::string message = "Cannot find the application's resources in " + resources;
    // Reaching the launched line shows that start-up carried on despite the missing resources.
    ASSERT_TRUE(waitForError(app, errors, "thwacko.app: launched")) << errors.toStdString();
    EXPECT_TRUE(errors.contains("thwacko.status: error: " + message)) << errors.toStdString();
    const apptest::Ending ending = apptest::terminate(app, errors);
    ASSERT_TRUE(ending.ended) << errors.toStdString();
    EXPECT_EQ(ending.exitCode, 0) << errors.toStdString();
    EXPECT_TRUE(errors.contains("; error: " + message)) << errors.toStdString(); // still shown at the end
}

// Each row describes one environment without a usable display. name becomes the instance suffix,
// and reason is the text inside the parentheses of the expected message.
struct NoDisplayCase {
    const char* name;
    const char* platform; // QT_QPA_PLATFORM, or nullptr for none
    const char* display;  // DISPLAY, or nullptr for none
    const char* reason;
};

const NoDisplayCase kNoDisplayCases[] = {
    {"NoneNamed", nullptr, nullptr, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
    {"X11WithoutDisplay", "xcb", nullptr, "no display for the platform \"xcb\""},
    {"UnreachableDisplay", "xcb", ":4242", "cannot connect to the display"},
};

class LauncherWithoutDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(LauncherWithoutDisplay, SaysSoInOneLineAndFails)
{
    TempDir home;
    QProcessEnvironment env = appEnvironment(home);
    // All three variables are removed first, so each case starts with no display at all and adds
    // only its own settings.
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (GetParam().platform) {
        env.insert("QT_QPA_PLATFORM", GetParam().platform);
    }
    if (GetParam().display) {
        // The unreachable case relies on display 4242 having no X socket; if one exists, the test
        // stops rather than connect to it.
        ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X4242"));
        env.insert("DISPLAY", GetParam().display);
    }
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(THWACKO_LAUNCHER, {"--sensor", "none"});
    ASSERT_TRUE(app.waitForFinished(30000));
    const std::string errors = app.readAllStandardError().toStdString();

    // A normal exit with code 1 shows the launcher reports the problem and fails without crashing.
    // Standard error must equal that single line exactly, so any other output fails the test.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << errors;
    EXPECT_EQ(app.exitCode(), 1) << errors;
    EXPECT_EQ(errors, std::string("Bonkly needs a graphical session (") + GetParam().reason +
                          "); to run it without one, start it with QT_QPA_PLATFORM=offscreen\n");
}

INSTANTIATE_TEST_SUITE_P(All, LauncherWithoutDisplay, ::testing::ValuesIn(kNoDisplayCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Launcher, AMissingLibraryIsAClearErrorAndAFailure)
{
    // The launcher is copied alone into an empty folder, so the library it looks for beside
    // itself, the .debug path in the expected message, is absent.
    TempDir dir;
    const fs::path launcher = dir.path() / "ThwackoApp";
    fs::copy_file(THWACKO_LAUNCHER, launcher);
    QProcess app;
    // This run is started without appEnvironment and inherits the test's own environment.
    app.start(QString::fromStdString(launcher.string()), {});
    ASSERT_TRUE(app.waitForFinished(30000));
    const std::string errors = app.readAllStandardError().toStdString();
    EXPECT_NE(app.exitCode(), 0);
    EXPECT_NE(errors.find("ThwackoApp: cannot load " + (dir.path() / "ThwackoApp.debug").string()), std::string::npos)
        << errors;
}

TEST(Launcher, FallsBackToMainAndPassesItsResultOn)
{
    TempDir dir;
    const fs::path launcher = dir.path() / "ThwackoApp";
    fs::copy_file(THWACKO_LAUNCHER, launcher);
    // FALLBACK_LIBRARY is copied under the library name the launcher loads, so the exit code shows
    // what the launcher passes on from it.
    fs::copy_file(FALLBACK_LIBRARY, dir.path() / "ThwackoApp.debug");
    QProcess app;
    // The program name plus two arguments give argc 3, so the expected exit code is 43.
    app.start(QString::fromStdString(launcher.string()), {"one", "two"});
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 43) << app.readAllStandardError().toStdString(); // 40 + argc
}
