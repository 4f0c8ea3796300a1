#pragma once
// What the tests that run the real application under a virtual X server share: the server, the
// tools that drive it from outside, and the application's environment there.

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <filesystem>
#include <functional>

namespace realrun {

/// Polls `done` every 100 ms until it holds or `ms` pass (a bound, not a measurement).
inline bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QThread::msleep(100);
    }
    return true;
}

/// Runs `program` to its end and returns what it wrote, trimmed; empty where it hung.
inline QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

/// Kills `process` if it still runs and waits for its end.
inline void end(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

/// Xvfb and xdotool from the PATH; a path is empty where the tool is not installed.
struct Tools {
    QString xvfb = QStandardPaths::findExecutable("Xvfb");
    QString xdotool = QStandardPaths::findExecutable("xdotool");

    bool installed() const { return !xvfb.isEmpty() && !xdotool.isEmpty(); }
};

inline constexpr const char* kNotInstalled = "Xvfb or xdotool is not installed (scripts/setup installs both)";

/// An Xvfb server with one screen, stopped at the latest when this ends.
class VirtualDisplay {
public:
    VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay() { stop(); }

    /// Starts `xvfb` with a screen of `size`; returns its display (":N"), empty where none came up.
    QString start(const QString& xvfb, QSize size)
    {
        // The server picks a free display number itself and writes it once it accepts
        // connections, so tests side by side never race for a number or reach a server that is
        // still starting (or a stale socket left by one that was killed). It never resets: a server
        // resets when its last client leaves, and refuses a client that connects meanwhile.
        server.start(xvfb, {"-displayfd", "1", "-noreset", "-screen", "0",
                            QString("%1x%2x24").arg(size.width()).arg(size.height()), "-nolisten", "tcp"});
        if (!server.waitForStarted()) {
            return {};
        }
        QByteArray out;
        waitFor(
            [&] {
            server.waitForReadyRead(100);
            out += server.readAllStandardOutput();
            return out.contains('\n') || server.state() == QProcess::NotRunning;
            },
            20000);
        bool isNumber = false;
        const int number = out.trimmed().toInt(&isNumber);
        if (!isNumber || server.state() == QProcess::NotRunning) {
            return {};
        }
        return QString(":%1").arg(number);
    }

    void stop()
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(5000)) {
                server.kill();
                server.waitForFinished();
            }
        }
    }

private:
    QProcess server;
};

/// This process's environment with `display` as the X display, for the tools that drive it.
inline QProcessEnvironment displayEnvironment(const QString& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    return env;
}

/// The application's environment on `display`: X11, private folders below `home` (its runtime
/// folder among them, so it meets no other copy), the recorded sensor, no sound card.
inline QProcessEnvironment appEnvironment(const QString& display, const std::filesystem::path& home)
{
    QProcessEnvironment env = displayEnvironment(display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("ALSOFT_DRIVERS", "null");
    env.remove("ALSOFT_CONF");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    env.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.string()));
    env.insert("THWACKO_SENSOR", "replay");
    env.remove("THWACKO_SENSOR_REPLAY"); // the recording among the resources
    // libxkbcommon-x11, which Qt's X11 plugin loads, reads keymap names with strndup past their
    // end; the check of strict string bounds reports that library, not this application.
    env.insert("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1:strict_string_checks=0");
    if (!env.contains("LSAN_OPTIONS")) {
        env.insert("LSAN_OPTIONS", "suppressions=" THWACKO_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0");
    }
    return env;
}

/// A test on an X server of its own (1280 x 900) with a home for the application, whose process
/// ends with the test. Skipped where Xvfb or xdotool is missing.
class XRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tools.installed()) {
            GTEST_SKIP() << kNotInstalled;
        }
        display = screen.start(tools.xvfb, QSize(1280, 900));
        ASSERT_FALSE(display.isEmpty()) << "no display for Xvfb";
    }

    void TearDown() override
    {
        end(app);
        screen.stop();
    }

    QString xdo(const QStringList& args) { return run(tools.xdotool, args, displayEnvironment(display)); }

    testsupport::TempDir home;
    Tools tools;
    VirtualDisplay screen;
    QString display;
    QProcess app;
};

} // namespace realrun
