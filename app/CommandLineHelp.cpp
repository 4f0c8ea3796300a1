#include "app/CommandLineHelp.h"

#include "platform/hid/Hid.h"

#include <string_view>

namespace {

std::string_view programName(const char* argv0)
{
    std::string_view program = argv0 && *argv0 ? argv0 : "bonkly";
    if (const auto slash = program.rfind('/'); slash != std::string_view::npos) {
        program.remove_prefix(slash + 1);
    }
    return program;
}

} // namespace

bool wantsHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return true;
        }
        if (arg == "--sensor" || arg == "--sensor-replay") {
            ++i;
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
                        the motion-sensor backend
                        (default: $THWACKO_SENSOR, else auto)
  --sensor-replay FILE  the recording that the replay backend plays
  --start-listening     start listening for slaps as soon as the application
                        has launched
  -h, --help            show this help and exit

All other arguments go to Qt (for instance -platform offscreen). Without a
graphical session, run it with QT_QPA_PLATFORM=offscreen.
)";
    return text;
}

std::optional<std::string> usageError(int argc, char** argv)
{
    const std::string program(programName(argc > 0 ? argv[0] : nullptr));
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--sensor-replay") {
            ++i; // its file may look like an option
            continue;
        }
        std::optional<std::string_view> value;
        if (arg == "--sensor") {
            if (i + 1 >= argc) {
                return program + ": option --sensor needs a value; it takes auto, hidraw, iio, evdev, replay or none";
            }
            value = argv[++i];
        } else if (arg.starts_with("--sensor=")) {
            value = arg.substr(std::string_view("--sensor=").size());
        }
        if (value && !hid::parseBackendKind(*value)) {
            return program + ": invalid value '" + std::string(*value) +
                   "' for option --sensor; it takes auto, hidraw, iio, evdev, replay or none";
        }
    }
    return std::nullopt;
}
