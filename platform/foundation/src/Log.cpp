#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace foundation::log {

namespace {

std::atomic<Sink> installed{nullptr};

void toStandardError(Level, std::string_view, std::string_view line)
{
    // One write, so lines of several threads do not interleave.
    std::string whole(line);
    whole += '\n';
    std::fputs(whole.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace

void setSink(Sink sink) { installed.store(sink); }

void write(Level level, std::string_view area, std::string_view line)
{
    const Sink sink = installed.load();
    (sink ? sink : toStandardError)(level, area, line);
}

} // namespace foundation::log
