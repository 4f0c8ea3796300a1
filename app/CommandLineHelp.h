#pragma once

#include <optional>
#include <string>

/// Whether the arguments ask for the usage text: "--help" or "-h" anywhere, except as the value
/// of an option that takes one.
bool wantsHelp(int argc, char** argv);

/// The usage text: our own options and where the other arguments go, naming the program as
/// `argv0` calls it.
std::string helpText(const char* argv0);

/// The usage error in the arguments, as one line without its newline, naming the program as
/// `argv0` calls it and the values the option takes; nullopt when there is none. An option's
/// value is read as the application reads it ("--sensor X" or "--sensor=X", the last one counts,
/// each one must be valid).
std::optional<std::string> usageError(int argc, char** argv);
