/*
 * Classifies command-line arguments without building the Qt application: each one is our own
 * option, a Qt option, an unknown option or an operand, along with the value it consumes. read
 * handles one argument at a time and moves the index past a separate value. wantsHelp, usageError
 * and takeOwnOptions all walk argv through read, so all three agree on which words are values.
 * usageError should pass before takeOwnOptions runs, because takeOwnOptions keeps every non-own
 * argument for Qt without checking it.
 */
#include "app/CommandLineHelp.h"

#include "platform/hid/Hid.h"

#include <algorithm>
#include <string_view>

namespace {

std::string_view programName(const char* argv0)
{
    // Falls back to a fixed name for a null or empty argv[0] and keeps only the part after the
    // last slash: "/usr/local/bin/bonkly" gives "bonkly".
    std::string_view program = argv0 && *argv0 ? argv0 : "bonkly";
    if (const auto slash = program.rfind('/'); slash != std::string_view::npos) {
        program.remove_prefix(slash + 1);
    }
    return program;
}

enum class Kind { Help, StartListening, Sensor, SensorReplay, Qt, Unknown, Operand };

struct OwnOption {
    std::string_view name;
    Kind kind;
    bool takesValue;
};

// Own options match exactly or as name=value; takesValue says whether a separate next argument is
// consumed.
constexpr OwnOption kOwnOptions[] = {
    {"--help", Kind::Help, false},
    {"-h", Kind::Help, false},
    {"--start-listening", Kind::StartListening, false},
    {"--sensor", Kind::Sensor, true},
    {"--sensor-replay", Kind::SensorReplay, true},
};

// The options that Qt 6 itself reads (the core, GUI and widgets application objects and the X11
// platform), each also written with two dashes. The application object would take them out of
// argv, but building it opens the display, so the arguments are checked against this list first.
constexpr std::string_view kQtOptionsWithValue[] = {
    "-platform",     "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon",
    "-qwindowtitle", "-geometry",           "-title",         "-icon",   "-session",         "-style",
    "-stylesheet",   "-qmljsdebugger",      "-display",       "-name",   "-visual",
};
// Only these three Qt options accept a value joined by =. The prefixes keep the =, so
// "-stylesheet=x" is not taken for "-style=".
constexpr std::string_view kQtOptionsWithAttachedValue[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};
constexpr std::string_view kQtFlags[] = {"-reverse", "-widgetcount", "-testability", "-qdebug",
                                         "-qdevel",  "-dograb",      "-nograb"};

template <std::size_t N> bool among(const std::string_view (&names)[N], std::string_view word)
{
    return std::find(std::begin(names), std::end(names), word) != std::end(names);
}

/// One argument as the application reads it, with the value it takes.
struct Argument {
    Kind kind = Kind::Operand;
    std::string_view word; ///< as written, without an attached "=value"
    bool takesValue = false;
    bool attached = false;                 ///< written as "option=value"
    std::optional<std::string_view> value; ///< nullopt when it takes one and none follows
};

/// Reads argv[i] and the value it takes; `i` is left at the last argument read.
Argument read(int argc, char** argv, int& i)
{
    const std::string_view arg = argv[i];
    Argument argument;
    argument.word = arg;
    // When no next argument exists, value stays empty while takesValue is set, and usageError
    // reports that as a missing value.
    auto takeNext = [&] {
        argument.takesValue = true;
        if (i + 1 < argc) {
            argument.value = argv[++i];
        }
    };
    for (const OwnOption& option : kOwnOptions) {
        if (arg == option.name) {
            argument.kind = option.kind;
            if (option.takesValue) {
                takeNext();
            }
            return argument;
        }
        // An attached value is taken even for options that take none, e.g. "--help=x"; usageError
        // rejects that, and wantsHelp ignores it.
        if (arg.size() > option.name.size() && arg.starts_with(option.name) && arg[option.name.size()] == '=') {
            argument = {option.kind, option.name, option.takesValue, true, arg.substr(option.name.size() + 1)};
            return argument;
        }
    }
    // A single character, or anything that does not start with a dash, is an operand.
    if (arg.size() < 2 || arg.front() != '-') {
        return argument; // an operand; "-" alone is one too
    }
    // Qt reads "--name" as "-name".
    const std::string_view qtName = arg.starts_with("--") ? arg.substr(1) : arg;
    // The stripped form is what gets looked up, so "--platform" is found as "-platform".
    if (among(kQtOptionsWithValue, qtName)) {
        argument.kind = Kind::Qt;
        // A Qt option with a separate value always consumes the next argument, even one that
        // starts with a dash.
        takeNext();
        return argument;
    }
    // Matched against qtName, so "--style=Fusion" matches "-style=" too.
    const auto attached = [&](std::string_view prefix) { return qtName.starts_with(prefix); };
    if (among(kQtFlags, qtName) ||
        std::any_of(std::begin(kQtOptionsWithAttachedValue), std::end(kQtOptionsWithAttachedValue), attached)) {
        argument.kind = Kind::Qt;
        return argument;
    }
    // Any other word starting with a dash, including "--" alone, is unknown.
    argument.kind = Kind::Unknown;
    return argument;
}

constexpr const char* kSensorValues = "; it takes auto, hidraw, iio, evdev, replay or none";

} // namespace

bool wantsHelp(int argc, char** argv)
{
    // Going through read means a consumed value is never taken for help: in "--sensor --help" the
    // second word is the sensor's value, so this returns false.
    for (int i = 1; i < argc; ++i) {
        const Argument argument = read(argc, argv, i);
        if (argument.kind == Kind::Help && !argument.attached) {
            return true;
        }
    }
    return false;
}

std::string helpText(const char* argv0)
{
    std::string text = "Usage: ";
    text += programName(argv0);
    text += R"( [OPTION]... [QT OPTION]...
Bonkly listens to the laptop's motion sensor and answers every slap with a sound
from the chosen sound pack. It runs in the system tray.

Options:
  --sensor auto|hidraw|iio|evdev|replay|none
                        the motion-sensor backend (default: replay with
                        --sensor-replay, else $THWACKO_SENSOR, else replay
                        with $THWACKO_SENSOR_REPLAY, else auto)
  --sensor-replay FILE  play the sensor recording FILE (the replay backend)
  --start-listening     start listening for slaps as soon as the application
                        has launched
  -h, --help            show this help and exit

Qt's own options go to Qt (for instance -platform offscreen or -style Fusion);
any other argument is a usage error (exit status 2). Without a graphical
session, run it with QT_QPA_PLATFORM=offscreen.
)";
    return text;
}

std::optional<std::string> usageError(int argc, char** argv)
{
    const std::string program(programName(argc > 0 ? argv[0] : nullptr));
    const std::string seeHelp = "; see " + program + " --help";
    std::optional<std::string_view> sensor; // the last --sensor's value
    bool recording = false;                 // --sensor-replay is given
    // Returns at the first problem found, checking arguments in order and, within each argument,
    // in the order below.
    for (int i = 1; i < argc; ++i) {
        const Argument argument = read(argc, argv, i);
        const std::string word(argument.word);
        if (argument.kind == Kind::Unknown) {
            return program + ": unknown option " + word + seeHelp;
        }
        if (argument.kind == Kind::Operand) {
            return program + ": unexpected argument '" + word + "'" + seeHelp;
        }
        if (argument.attached && !argument.takesValue) {
            return program + ": option " + word + " takes no value";
        }
        switch (argument.kind) {
        case Kind::Sensor:
            // A trailing --sensor with nothing after it lands here; "--sensor=" instead carries an
            // empty value and goes on to parsing.
            if (!argument.value) {
                return program + ": option --sensor needs a value" + kSensorValues;
            }
            if (!hid::parseBackendKind(*argument.value)) {
                return program + ": invalid value '" + std::string(*argument.value) + "' for option --sensor" +
                       kSensorValues;
            }
            // Every --sensor is validated, but only the last one is kept for the check after the
            // loop.
            sensor = argument.value;
            break;
        case Kind::SensorReplay:
            // Unlike --sensor, an empty value such as "--sensor-replay=" is rejected directly.
            if (!argument.value || argument.value->empty()) {
                return program + ": option --sensor-replay needs a value; it takes the file of a sensor recording";
            }
            recording = true;
            break;
        case Kind::Qt:
            if (argument.takesValue && !argument.value) {
                return program + ": option " + word + " needs a value";
            }
            break;
        default:
            break;
        }
    }
    // A recording is played by the replay backend alone; another one named beside it leaves
    // unclear which sensor the user wants.
    if (recording && sensor && hid::parseBackendKind(*sensor) != hid::BackendKind::Replay) {
        // Reached for e.g. "--sensor-replay f --sensor iio"; "--sensor replay" or no --sensor at
        // all passes.
        return program + ": option --sensor-replay plays a recording, which --sensor " + std::string(*sensor) +
               " does not; leave out --sensor or give --sensor replay";
    }
    return std::nullopt;
}

CommandLineOptions takeOwnOptions(int& argc, char** argv)
{
    CommandLineOptions options;
    // argv[0] stays in place; kept is the next free slot for the arguments handed on to Qt.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const int first = i;
        const Argument argument = read(argc, argv, i);
        // A missing value becomes an empty string rather than leaving the option unset.
        const auto value = [&] { return std::string(argument.value.value_or("")); };
        switch (argument.kind) {
        case Kind::StartListening:
            options.startListening = true;
            break;
        case Kind::Sensor:
            // A later --sensor overwrites an earlier one, matching usageError's rule that the last
            // one counts.
            options.sensor = value();
            break;
        case Kind::SensorReplay:
            options.sensorReplay = value();
            break;
        // Help is dropped from argv, not passed on to Qt.
        case Kind::Help:
            break;
        default: // Qt's, with its value
            // Copies the argument together with a separate value, if it took one; first..i spans
            // both, so their order is kept.
            for (int j = first; j <= i; ++j) {
                argv[kept++] = argv[j];
            }
            break;
        }
    }
    argc = kept;
    // argc only shrinks, so this slot lies within the original array, and the list ends in a null
    // pointer as argv does.
    argv[argc] = nullptr;
    return options;
}
