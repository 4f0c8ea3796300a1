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
/// `argv0` calls it and the option; nullopt when there is none. An option's value is read as the
/// application reads it ("--sensor X" or "--sensor=X", the last one counts, each one must be
/// valid; --sensor-replay goes with --sensor replay or with no --sensor at all). Qt's own options
/// ("-platform offscreen", "--style=Fusion", ...) are no error; an option neither we nor Qt know,
/// an option without its value and an argument that is no option are.
std::optional<std::string> usageError(int argc, char** argv);

/// Our own options, as the arguments give them.
struct CommandLineOptions {
    bool startListening = false;
    std::optional<std::string> sensor;       ///< --sensor's value
    std::optional<std::string> sensorReplay; ///< --sensor-replay's file
};

/// Takes our own options out of argv, which keeps the program and Qt's options (for the
/// application object to read). Expects arguments without a usage error.
CommandLineOptions takeOwnOptions(int& argc, char** argv);
