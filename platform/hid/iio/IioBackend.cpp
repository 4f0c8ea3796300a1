/*
 * Finds IIO accelerometers under root's sys/bus/iio/devices and makes IioDevice objects for them.
 * The backend's kind limits them to buffered reading, polling of raw values, or either. judge
 * gives each device its verdict for matchingServices. For the buffered kind, judge first recovers
 * what a crashed process left set up, then checks whether the buffer can be claimed.
 */
#include "platform/hid/IioBackend.h"

#include "IioDevice.h"
#include "IioJournal.h"
#include "IioSysfs.h"
#include "Permissions.h"
#include "SysfsFile.h"
#include "platform/foundation/Printable.h"
#include "platform/hid/SensorReport.h"

namespace hid {

namespace fs = std::filesystem;
using namespace detail::iio;

IioBackend::IioBackend(fs::path root, Kind kind)
    : root(std::move(root))
    , kind(kind)
    , journalFolder(defaultJournalFolder())
{
}

// Assigns through the shared pointer instead of replacing it, so devices made earlier, which hold
// the same pointer, see the new observer.
void IioBackend::observeWrites(WriteObserver writeObserver) { *observer = std::move(writeObserver); }

// The opener is shared with existing devices in the same way.
void IioBackend::openNodesWith(NodeOpener nodeOpener) { *opener = std::move(nodeOpener); }

// Copied by value into each device, so only devices made afterwards, and later judge calls, use
// the new folder.
void IioBackend::keepRecordsIn(fs::path folder) { journalFolder = std::move(folder); }

fs::path IioBackend::deviceFolder(ServiceId service) const
{
    return root / "sys/bus/iio/devices" / (std::string(kDevicePrefix) + std::to_string(service));
}

detail::Verdict IioBackend::judge(ServiceId service) const
{
    using Verdict = detail::Verdict;
    const fs::path folder = deviceFolder(service);
    if (!isAccelerometer(folder)) {
        return {Verdict::Kind::notSensor, "not an accelerometer (no in_accel scale with raw values or scan elements)",
                false};
    }
    switch (kind) {
    // Any accepts every accelerometer without further checks.
    case Kind::Any:
        return {};
    case Kind::Polled:
        if (!hasRawFiles(folder)) {
            return {Verdict::Kind::unusable, "no raw values to poll", false};
        }
        return {};
    case Kind::Buffered: {
        if (!hasScanElements(folder)) {
            return {Verdict::Kind::unusable, "no buffer", false};
        }
        const fs::path node = root / "dev" / (std::string(kDevicePrefix) + std::to_string(service));
        if (!fileExists(node)) {
            return {Verdict::Kind::unusable, "no buffer node " + foundation::printable(node), false};
        }
        // Runs before bufferRefusal so a buffer left set up by a crashed process is not counted as
        // held by another reader.
        recoverLeftover(journalFolder, folder, node, root / "sys/kernel/config/iio/triggers/hrtimer", *opener,
                        *observer);
        // One another reader holds, or this user may not set up, is read by polling further on.
        if (const auto refusal = bufferRefusal(folder, node)) {
            noticeBufferRefusal(folder, *refusal, hasRawFiles(folder));
            // Only a permission refusal counts as noAccess; a held buffer or a failed set-up is
            // unusable. kCauses is indexed by the cause's value, so its order follows the enum's.
            const bool access = refusal->cause == BufferRefusal::Cause::notPermitted;
            static constexpr const char* kCauses[] = {"its buffer is held by another reader",
                                                      "this user may not set its buffer up",
                                                      "its buffer cannot be set up"};
            return {access ? Verdict::Kind::noAccess : Verdict::Kind::unusable,
                    kCauses[static_cast<int>(refusal->cause)], false};
        }
        return {};
    }
    }
    return {Verdict::Kind::unusable, "unknown kind", false};
}

ReturnCode IioBackend::unreadableServices(std::string_view className, std::vector<ServiceId>& services)
{
    return detail::numberedServices(className, root / "sys/bus/iio/devices", kDevicePrefix, services,
                                    [this](ServiceId number) {
        const fs::path folder = deviceFolder(number);
        if (!isAccelerometer(folder)) {
            return false;
        }
        const fs::path node = root / "dev" / (std::string(kDevicePrefix) + std::to_string(number));
        const bool buffer = kind != Kind::Polled && hasScanElements(folder) && fileExists(node);
        const bool bufferUsable = buffer && detail::mayOpen(node) && detail::mayOpen(folder / "buffer/enable", true);
        const bool raw = kind != Kind::Buffered && hasRawFiles(folder);
        // A device is listed when it offers a way its kind may read but this user can use none of
        // them. The buffer needs its node openable and buffer/enable writable; polling needs
        // readable raw files. E.g. under the polled kind, raw files the user cannot read make the
        // device listed.
        return (buffer || raw) && !bufferUsable && !(raw && rawFilesReadable(folder));
    });
}

ReturnCode IioBackend::matchingServices(std::string_view className, std::vector<ServiceId>& services)
{
    static constexpr const char* kLabels[] = {"iio", "iio buffer", "iio polling"};
    // The survey label is chosen by the kind's value.
    return detail::surveyedServices(kLabels[static_cast<int>(kind)], className, root / "sys/bus/iio/devices",
                                    kDevicePrefix, services, survey,
                                    [this](ServiceId number) { return judge(number); });
}

std::optional<PropertyDictionary> IioBackend::properties(ServiceId service)
{
    const fs::path folder = deviceFolder(service);
    if (!isAccelerometer(folder)) {
        return std::nullopt;
    }
    // Every accelerometer gets the sensor usage page and usage, so a caller picking by usage
    // treats it as the motion sensor.
    PropertyDictionary dictionary{{kPrimaryUsagePageKey, kSensorUsagePage}, {kPrimaryUsageKey, kSensorUsage}};
    if (const auto name = detail::readSmallFile(folder / "name")) {
        dictionary["Product"] = std::string(detail::trimmed(*name));
    }
    return dictionary;
}

std::unique_ptr<Device> IioBackend::createDevice(ServiceId service)
{
    const fs::path folder = deviceFolder(service);
    // Returns nullptr when the folder is no longer an accelerometer; nothing is opened here.
    if (!isAccelerometer(folder)) {
        return nullptr;
    }
    const fs::path node = root / "dev" / (std::string(kDevicePrefix) + std::to_string(service));
    std::string name = readText(folder / "name");
    return makeDevice(folder, node, std::move(name), service, kind, observer, opener, root, journalFolder);
}

} // namespace hid
