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

/// Sends SIGTERM and waits for the process to end; `seen` collects the rest of its standard error.
inline bool terminate(QProcess& process, QByteArray& seen)
{
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    const bool ended =
        testsupport::pumpUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
    seen += process.readAllStandardError();
    return ended;
}

} // namespace apptest
