/*
 * Keeps one process-wide assertion handler behind a mutex and routes TLAssert calls to it. The
 * default handler logs a warning for a false condition in debug builds and ignores everything
 * under NDEBUG. Handlers are copied out under the lock and called outside it. logError turns an
 * exception into an error log line that lists the current stack's symbols.
 */
#include "analytics/TLAssert.h"

#include "analytics/TallyLogger.h"
#include "platform/foundation/Log.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace tally {

namespace {

std::mutex& handlerLock()
{
    static std::mutex lock;
    return lock;
}

AssertionHandler& currentHandler()
{
    // Starts out as the default handler, on first use.
    static AssertionHandler handler = Assertions::swiftAssertClosure();
    return handler;
}

} // namespace

AssertionHandler Assertions::assertClosure()
{
    const std::lock_guard lock(handlerLock());
    // Returns a copy so the caller runs it after the lock is released, which lets a handler call
    // setAssertClosure without deadlocking.
    return currentHandler();
}

void Assertions::setAssertClosure(AssertionHandler handler)
{
    const std::lock_guard lock(handlerLock());
    // An empty handler restores the default rather than leaving no handler at all.
    currentHandler() = handler ? std::move(handler) : swiftAssertClosure();
}

const AssertionHandler& Assertions::swiftAssertClosure()
{
    static const AssertionHandler handler =
        [](bool condition, const std::string& message, const char* file, unsigned line) {
#ifndef NDEBUG
        if (!condition) {
            foundation::log::write(foundation::log::Level::Warning, "analytics",
                                   "Assertion failed: " + message + ": file " + (file ? file : "") + ", line " +
                                       std::to_string(line));
        }
#else
        (void)condition;
        (void)message;
        (void)file;
        (void)line;
#endif
    };
    return handler;
}

void TLAssert(const std::function<bool()>& condition, const std::function<std::string()>& message, const char* file,
              unsigned line)
{
    const AssertionHandler handler = Assertions::assertClosure();
    // A missing condition counts as failed; the message closure runs whether the condition holds
    // or not.
    const bool holds = condition ? condition() : false;
    const std::string text = message ? message() : std::string();
    if (handler) {
        handler(holds, text, file, line);
    }
}

void ErrorHandler::logError(const std::exception& error)
{
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    // backtrace_symbols returns one malloc'd block, freed here; if it returns null the loop adds
    // nothing and the list reads [].
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    std::string list = "[";
    for (int i = 0; symbols && i < count; ++i) {
        // Entries are quoted and comma-separated, e.g. ["a", "b"].
        list += (i ? ", \"" : "\"") + std::string(symbols.get()[i]) + "\"";
    }
    list += "]";
    const std::string description = error.what();
    TallyLogger::error([&] { return "Error: " + description + " \n Stack Symbols: " + list; }, __FILE__,
                       "logError(_:)");
}

} // namespace tally
