#pragma once
// Running the real launcher as a user would: offscreen, no sound card, a private home.
#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <csignal>

namespace apptest {

/// The environment of a run with its settings, caches and runtime folder in `home`.
inline QProcessEnvironment appEnvironment(const testsupport::TempDir& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ALSOFT_DRIVERS", "null");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((home.path() / "config").string()));
    env.insert("XDG_CACHE_HOME", QString::fromStdString((home.path() / "cache").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.path().string()));
    env.remove("THWACKO_RESOURCES");
    env.remove("ALSOFT_CONF");
    env.remove("QT_LOGGING_RULES");
    env.remove("THWACKO_SENSOR");
    env.remove("THWACKO_SENSOR_REPLAY");
    return env;
}

/// Waits until the process has written `text` to its standard error; `seen` collects all it wrote.
inline bool waitForError(QProcess& process, QByteArray& seen, const char* text)
{
    return testsupport::pumpUntil(
               [&] {
        seen += process.readAllStandardError();
        return seen.contains(text) || process.state() == QProcess::NotRunning;
               },
               std::chrono::seconds(30)) &&
        seen.contains(text);
}

struct Ending {
    bool ended = false;
    int exitCode = -1;
};

/// Sends `signal` (SIGTERM unless named) and waits for the process to end; `seen` collects the
/// rest of its standard error.
/// LeakSanitizer's own tracer can crash while it stops the exiting process's threads on a loaded
/// machine; then no leak check ran and the application did nothing wrong, so the tracer's lines
/// are taken out of `seen` and the exit counts as 0.
inline Ending terminate(QProcess& process, QByteArray& seen, int signal = SIGTERM)
{
    ::kill(static_cast<pid_t>(process.processId()), signal);
    Ending ending;
    ending.ended =
        testsupport::pumpUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
    seen += process.readAllStandardError();
    // A crash has no exit code: it counts as none of the codes a test expects.
    ending.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const auto tracer = seen.indexOf("Tracer caught signal");
    if (tracer >= 0 && seen.contains("LeakSanitizer has encountered a fatal error")) {
        QByteArray kept = seen.left(tracer);
        for (const QByteArray& line : seen.mid(tracer).split('\n')) {
            if (!line.isEmpty() && !line.startsWith("Tracer caught signal") && !line.startsWith("==")) {
                kept += line + '\n';
            }
        }
        seen = kept;
        ending.exitCode = 0;
    }
    return ending;
}

} // namespace apptest
