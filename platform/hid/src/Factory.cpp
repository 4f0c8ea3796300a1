/*
 * Chooses and builds the sensor backend. backendConfigFromEnvironment reads the kind, a replay
 * file and a root folder from environment variables, with a recording in the resource folder as
 * the default replay file. makeBackend turns that config into a backend. For the automatic kind it
 * builds a composite of four backends in order of preference. A chosen kind is wrapped alone in a
 * composite so it is logged the same way. Replay gets a ReplayBackend, and None gets a backend
 * that lists nothing.
 */
#include "CompositeBackend.h"
#include "HidLogging.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Printable.h"
#include "platform/hid/EvdevBackend.h"
#include "platform/hid/Hid.h"
#include "platform/hid/HidrawBackend.h"
#include "platform/hid/IioBackend.h"
#include "platform/hid/ReplayBackend.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace hid {

namespace {

// Lists nothing: the sensor is switched off.
class NoBackend final : public Backend {
public:
    NoBackend() = default;
    ReturnCode matchingServices(std::string_view, std::vector<ServiceId>& services) override
    {
        // The list is cleared, so a reused vector reports no services.
        services.clear();
        return kSuccess;
    }
    std::optional<PropertyDictionary> properties(ServiceId) override { return std::nullopt; }
    std::unique_ptr<Device> createDevice(ServiceId) override { return nullptr; }
};

/// A backend chosen by name, with its searches and its choice logged as the automatic one's are.
std::unique_ptr<Backend> named(std::unique_ptr<Backend> backend, std::string name)
{
    std::vector<std::unique_ptr<Backend>> parts;
    parts.push_back(std::move(backend));
    // A one-part composite adds only the logging; the part's ids gain index 0 in the top byte.
    return std::make_unique<detail::CompositeBackend>(std::move(parts), std::vector<std::string>{std::move(name)},
                                                      "the kind of sensor asked for");
}

const char* environment(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable and an empty one both count as absent.
    return value && *value ? value : nullptr;
}

} // namespace

std::optional<BackendKind> parseBackendKind(std::string_view name)
{
    std::string lower(name);
    // Case is ignored, so "IIO" and "iio" both choose Iio. The cast to unsigned char keeps tolower
    // defined for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "auto") {
        return BackendKind::Automatic;
    }
    if (lower == "hidraw") {
        return BackendKind::Hidraw;
    }
    if (lower == "iio") {
        return BackendKind::Iio;
    }
    if (lower == "evdev") {
        return BackendKind::Evdev;
    }
    if (lower == "replay") {
        return BackendKind::Replay;
    }
    if (lower == "none") {
        return BackendKind::None;
    }
    return std::nullopt;
}

BackendConfig backendConfigFromEnvironment(const std::optional<std::filesystem::path>& resourceFolder)
{
    BackendConfig config;
    const char* file = environment("THWACKO_SENSOR_REPLAY");
    if (const char* kind = environment("THWACKO_SENSOR")) {
        if (const auto parsed = parseBackendKind(kind)) {
            config.kind = *parsed;
            // A kind given explicitly wins over a recording. The file is still stored below, but
            // only the Replay kind plays it.
            if (file && config.kind != BackendKind::Replay) {
                qCWarning(lcHid) << "THWACKO_SENSOR_REPLAY: not played - THWACKO_SENSOR chooses" << kind;
            }
        } else {
            // config.kind is left as it was.
            qCWarning(lcHid) << "THWACKO_SENSOR: unknown backend"
                             << foundation::printable(std::string_view(kind)).c_str() << "- using auto";
        }
    } else if (file) {
        config.kind = BackendKind::Replay; // a recording named alone is one to play
    }
    if (const char* root = environment("THWACKO_SENSOR_ROOT")) {
        config.root = root;
    }
    if (file) {
        config.replayFile = file;
    } else if (resourceFolder) {
        // Only the path is built here; whether the file exists is found when ReplayBackend loads
        // it.
        config.replayFile = (*resourceFolder / "sensor" / "knocks.replay").string();
    }
    return config;
}

BackendConfig backendConfigFromEnvironment()
{
    return backendConfigFromEnvironment(foundation::Bundle::main().resourcePath());
}

std::unique_ptr<Backend> makeBackend(const BackendConfig& config)
{
    switch (config.kind) {
    case BackendKind::Automatic: {
        // Best first: the vendor HID device, an IIO buffer, an input device, IIO polling.
        std::vector<std::unique_ptr<Backend>> parts;
        // The push order is the order of preference, since the composite lists the first part's
        // services first.
        parts.push_back(std::make_unique<HidrawBackend>(config.root, true));
        parts.push_back(std::make_unique<IioBackend>(config.root, IioBackend::Kind::Buffered));
        parts.push_back(std::make_unique<EvdevBackend>(config.root, EvdevBackend::AxisQuery{}, true));
        parts.push_back(std::make_unique<IioBackend>(config.root, IioBackend::Kind::Polled));
        return std::make_unique<detail::CompositeBackend>(
            std::move(parts), std::vector<std::string>{"vendor HID", "IIO buffer", "input-device", "IIO polling"});
    }
    case BackendKind::Evdev:
        return named(std::make_unique<EvdevBackend>(config.root), "input-device");
    case BackendKind::Hidraw:
        return named(std::make_unique<HidrawBackend>(config.root), "vendor HID");
    case BackendKind::Iio:
        return named(std::make_unique<IioBackend>(config.root), "IIO");
    case BackendKind::Replay:
        // Not wrapped in a composite, so no search or choice line is logged for replay.
        return std::make_unique<ReplayBackend>(config.replayFile);
    case BackendKind::None:
        // None, like any value not handled above, falls through to NoBackend.
        break;
    }
    return std::make_unique<NoBackend>();
}

} // namespace hid
