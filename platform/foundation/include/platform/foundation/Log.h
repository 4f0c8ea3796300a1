#pragma once

#include <string_view>

/// Where the foundation layer and the libraries built on it alone (no Qt) write the lines a user
/// should see. Without a sink they go to standard error as they are; the application binds a sink
/// that hands them to its own logging, so one set of rules governs every line.
namespace foundation::log {

enum class Level {
    Warning,
    Critical, ///< the process aborts right after it
};

/// `area` names where the line comes from ("foundation", "analytics"); the default sink leaves it
/// out. A sink may be called from any thread, also while the process aborts.
using Sink = void (*)(Level level, std::string_view area, std::string_view line);

/// Installs `sink` (nullptr: standard error again). Set it before threads start writing.
void setSink(Sink sink);
/// Writes one line (without its newline) through the sink.
void write(Level level, std::string_view area, std::string_view line);

} // namespace foundation::log
