/*
 * Exposes hidraw nodes under a root folder as sensor services, with a node's number as its service
 * id. The report descriptor and uevent under sys/class/hidraw supply each node's usage and product
 * name, and matchingServices judges a node by those and by whether this user may open it.
 * createDevice only names the node: HidrawDevice opens it non-blocking in open(). Once scheduled,
 * its main-loop drain reads each waiting report into the buffer given to
 * registerInputReportCallback and passes it to that callback. A read error or end of file stops
 * the drain and reports the loss to the registered target.
 */
#include "platform/hid/HidrawBackend.h"

#include "HidLogging.h"
#include "MainLoopDrain.h"
#include "Permissions.h"
#include "ReportTarget.h"
#include "SysfsFile.h"
#include "platform/hid/ReportDescriptor.h"
#include "platform/hid/SensorReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hid {

namespace {

constexpr std::string_view kNodePrefix = "hidraw";
// hidraw queues at most 64 reports per reader; more reads than that in one drain mean the node
// is not behaving like hidraw, and the loop gets its turn back.
constexpr int kMaxReadsPerWakeUp = 1024;

// Maps a service number to its node name, e.g. 3 to hidraw3. The same name is used for both the
// dev node and its sysfs folder.
std::string nodeName(ServiceId service) { return std::string(kNodePrefix) + std::to_string(service); }

class HidrawDevice final : public Device {
public:
    explicit HidrawDevice(std::filesystem::path node)
        : node(std::move(node))
        , drain([this] { deliverPending(); })
    {
    }

    // Marks the object dead first, so a deliverPending further up the stack (its callback deleting
    // this device) stops looping. Then the drain stops before the descriptor it reads is closed.
    ~HidrawDevice() override
    {
        *alive = false;
        drain.stop();
        closeDescriptor();
    }

    ReturnCode open() override
    {
        // Opening twice keeps the descriptor already held.
        if (fd >= 0) {
            return kSuccess;
        }
        const int opened = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (opened < 0) {
            const int error = errno;
            // Only permission failures get a warning naming the node; every failure returns the
            // negated errno, e.g. -EACCES.
            if (error == EACCES || error == EPERM) {
                detail::warnAboutPermission("hidraw", node);
            }
            return -error;
        }
        struct stat info {};
        // A directory opens read-only without error, so it is rejected here with -EISDIR; a failed
        // fstat returns its own errno.
        if (::fstat(opened, &info) != 0 || S_ISDIR(info.st_mode)) {
            const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
            ::close(opened);
            return -error;
        }
        fd = opened;
        // Clears an earlier read failure so scheduleWithMainLoop starts the drain again for the
        // new descriptor.
        failed = false;
        return kSuccess;
    }

    ReturnCode setProperty(const std::string&, std::int64_t) override
    {
        // The report interval and power states are the device's own business under hidraw.
        return kSuccess;
    }

    void registerInputReportCallback(std::uint8_t* reportBuffer, std::size_t reportLength,
                                     InputReportCallback reportCallback, void* reportContext) override
    {
        target.set(reportBuffer, reportLength, reportCallback, reportContext);
    }

    void registerRemovalCallback(RemovalCallback callback, void* context) override
    {
        target.setRemoval(callback, context);
    }

    void scheduleWithMainLoop() override
    {
        // There is no drain without an open descriptor, no second drain, and none after a read
        // failure. Only a close and a fresh open() clear that failure.
        if (fd < 0 || drain.isRunning() || failed) {
            return;
        }
        drain.start();
    }

    void unscheduleFromMainLoop() override { drain.stop(); }

    void close() override
    {
        // The drain stops before the close so no read runs on a closed, or reused, descriptor
        // number.
        drain.stop();
        closeDescriptor();
    }

private:
    void closeDescriptor()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    // Reads every report the node holds, in order, and hands each over.
    void deliverPending()
    {
        // Copies the shared flag: a callback that destroys this device frees its members, but the
        // copy keeps the flag itself alive to be checked.
        const auto stillAlive = alive;
        // The loop also ends once the drain is stopped, as fail() does.
        for (int reads = 0; reads < kMaxReadsPerWakeUp && drain.isRunning(); ++reads) {
            if (!readOne() || !*stillAlive) {
                return; // nothing more now, or destroyed by the callback
            }
        }
    }

    // Reads one report and hands it over; false when there is nothing more to read now.
    bool readOne()
    {
        std::uint8_t scratch[256];
        // Without a registered buffer the report is still read, so the node does not fill up.
        std::uint8_t* const into = target.ready() ? target.buffer : scratch;
        // The capacity is the registered length, or 256 bytes when reading into scratch.
        const std::size_t capacity = target.ready() ? target.length : sizeof scratch;
        const ssize_t n = ::read(fd, into, capacity);
        if (n < 0) {
            // An interrupted read counts as one of the loop's reads and is tried again.
            if (errno == EINTR) {
                return true;
            }
            // EAGAIN means the queue is empty, so reading stops without failing; any other error
            // ends the stream.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                fail(errno);
            }
            return false;
        }
        if (n == 0) {
            fail(0); // the node hung up
            return false;
        }
        // Reports read into scratch are dropped; only the registered buffer is passed on, with its
        // byte count n.
        if (into == target.buffer) {
            target.callback(target.context, kSuccess, this, kInputReport, 0, target.buffer, n);
        }
        return true;
    }

    void fail(int error)
    {
        qCWarning(lcHid) << "hidraw: reading" << node.c_str()
                         << "failed:" << (error ? std::strerror(error) : "end of file") << "- no more reports";
        failed = true;
        drain.stop();
        // End of file is reported as -ENODEV, other errors as their negated errno.
        target.lost(error ? -error : -ENODEV);
    }

    std::filesystem::path node;
    int fd = -1;
    ReportTarget target;
    bool failed = false;
    // Shared so the copy taken in deliverPending outlives the device.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    detail::MainLoopDrain drain; // last: stopped and destroyed before the state it reads
};

// Returns the trimmed value of the HID_NAME= line of a uevent file, e.g. "HID_NAME= Some Pad "
// gives "Some Pad". Returns nullopt when the file cannot be read or holds no such line.
std::optional<std::string> productName(const std::filesystem::path& uevent)
{
    const std::optional<std::string> content = detail::readSmallFile(uevent);
    if (!content) {
        return std::nullopt;
    }
    constexpr std::string_view key = "HID_NAME=";
    std::string_view rest = *content;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (line.substr(0, key.size()) == key) {
            return std::string(detail::trimmed(line.substr(key.size())));
        }
        // The last line may lack a newline; npos then empties rest and ends the loop after it.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return std::nullopt;
}

} // namespace

HidrawBackend::HidrawBackend(std::filesystem::path root, bool onlyPermitted)
    : root(std::move(root))
    , onlyPermitted(onlyPermitted)
{
}

ReturnCode HidrawBackend::matchingServices(std::string_view className, std::vector<ServiceId>& services)
{
    using Kind = detail::Verdict::Kind;
    return detail::surveyedServices(
        "hidraw", className, root / "dev", kNodePrefix, services, survey, [this](ServiceId number) -> detail::Verdict {
            const std::filesystem::path node = root / "dev" / nodeName(number);
            // Every node the user may read is listed: the caller picks the sensor by its usage.
            const bool readable = detail::mayOpen(node);
            // A node is shown to the caller when readable, and shown whatever its access when
            // onlyPermitted is off.
            const bool listed = readable || !onlyPermitted;
            const auto found = properties(number);
            const auto usage = [&found](const char* key) -> const std::int64_t* {
                if (!found) {
                    return nullptr;
                }
                const auto it = found->find(key);
                return it == found->end() ? nullptr : std::get_if<std::int64_t>(&it->second);
            };
            const std::int64_t* page = usage(kPrimaryUsagePageKey);
            const std::int64_t* primary = usage(kPrimaryUsageKey);
            // An unreadable or unparseable descriptor leaves both keys out of properties(), which
            // lands here.
            if (!page || !primary) {
                return {Kind::notSensor, "not the motion sensor (its report descriptor names no usage)", listed};
            }
            if (*page != kSensorUsagePage || *primary != kSensorUsage) {
                char text[96];
                std::snprintf(text, sizeof text, "not the motion sensor (usage page 0x%llx, usage 0x%llx)",
                              static_cast<unsigned long long>(*page), static_cast<unsigned long long>(*primary));
                return {Kind::notSensor, text, listed};
            }
            // A matching sensor the user cannot open is reported as noAccess; the warning is given
            // only when such nodes are kept out.
            if (!readable) {
                if (onlyPermitted) {
                    detail::warnAboutPermission("hidraw", node);
                }
                return {Kind::noAccess, "not readable by this user", listed};
            }
            return {Kind::usable, {}, true};
        });
}

ReturnCode HidrawBackend::unreadableServices(std::string_view className, std::vector<ServiceId>& services)
{
    // Lists nodes whose dev node this user may not open, whatever their usage.
    return detail::numberedServices(className, root / "dev", kNodePrefix, services, [this](ServiceId number) {
        return !detail::mayOpen(root / "dev" / nodeName(number));
    });
}

std::optional<PropertyDictionary> HidrawBackend::properties(ServiceId service)
{
    const std::filesystem::path device = root / "sys/class/hidraw" / nodeName(service) / "device";
    PropertyDictionary dictionary;
    // The result is never nullopt: a missing or unparseable descriptor or uevent only drops its
    // keys, so the dictionary may be empty.
    if (const auto descriptor = detail::readSmallFile(device / "report_descriptor")) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(descriptor->data());
        if (const auto usage = parsePrimaryUsage({bytes, descriptor->size()})) {
            dictionary[kPrimaryUsagePageKey] = static_cast<std::int64_t>(usage->usagePage);
            dictionary[kPrimaryUsageKey] = static_cast<std::int64_t>(usage->usage);
        }
    }
    if (auto product = productName(device / "uevent")) {
        dictionary["Product"] = std::move(*product);
    }
    return dictionary;
}

std::unique_ptr<Device> HidrawBackend::createDevice(ServiceId service)
{
    // Checks nothing; a missing node shows up as the error from open().
    return std::make_unique<HidrawDevice>(root / "dev" / nodeName(service));
}

} // namespace hid
