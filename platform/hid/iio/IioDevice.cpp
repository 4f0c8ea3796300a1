/*
 * Reads an IIO accelerometer on a reader thread, either from its buffer node or by polling its raw
 * sysfs values. On the main thread, openSource picks the way and opens the descriptors.
 * startSource sets the buffer up (frequency, trigger, scan elements, length, watermark, enable),
 * journalling each change and keeping an undo list. stopSource reverses those changes, and
 * closeSource closes the descriptors. runReader turns each sample into sensor units and pushes it,
 * with its interval in microseconds, into the sink. A buffer that cannot be opened or set up falls
 * back to polling wherever raw files exist.
 */
#include "IioDevice.h"

#include "HidLogging.h"
#include "IioJournal.h"
#include "IioSysfs.h"
#include "Permissions.h"
#include "SysfsFile.h"
#include "ThreadedDevice.h"
#include "platform/hid/IioScanType.h"
#include "platform/hid/SensorReport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hid::detail::iio {

namespace fs = std::filesystem;

namespace {

// The reader wakes about this often: the buffer's watermark is the samples of one such period.
constexpr double kReaderWakeHz = 100.0;
// The number of samples the kernel buffer is asked to hold, written to buffer/length.
constexpr int kBufferLength = 1024;
// Polling gives up after this many failed reads in a row (a second at 200 Hz).
constexpr int kMaxFailedReads = 200;

// One enabled scan element; offset is its byte position within a sample, filled in by
// enableChannels.
struct Channel {
    std::string name; // "in_accel_x", "in_timestamp", ...
    int index = 0;
    IioScanType type;
    std::size_t offset = 0; // in a sample
};

class IioDevice final : public detail::ThreadedDevice {
public:
    // record is built from this->journalFolder and this->folder because the parameters of those
    // names are moved from by then. This holds only while record is declared after those members.
    IioDevice(fs::path folder, fs::path node, std::string name, std::uint64_t number, IioBackend::Kind kind,
              std::shared_ptr<IioBackend::WriteObserver> observer, std::shared_ptr<IioBackend::NodeOpener> opener,
              fs::path root, fs::path journalFolder)
        : folder(std::move(folder))
        , node(std::move(node))
        , name(std::move(name))
        , number(number)
        , kind(kind)
        , observer(std::move(observer))
        , opener(std::move(opener))
        , root(std::move(root))
        , journalFolder(std::move(journalFolder))
        , record(this->journalFolder, this->folder, hrtimers())
    {
    }

    ~IioDevice() override
    {
        // The reader thread is stopped before the descriptors it reads are closed.
        stopReader();
        closeSource();
    }

private:
    // An axis's calibration from its scale and offset attributes, and the last value, which
    // polling repeats when a read fails.
    struct Axis {
        int fd = -1; // the raw file, when polling
        double scale = 1.0;
        double offset = 0.0;
        std::int32_t units = 0; // the last reading
    };

    // --- main thread -------------------------------------------------------------------------

    ReturnCode openSource() override
    {
        // Every axis needs a scale; a missing offset (ENOENT) means 0, and other errors fail the
        // open.
        for (std::size_t i = 0; i < kAxes.size(); ++i) {
            int error = 0;
            const auto scale = axisAttribute(folder, kAxes[i], "scale", error);
            if (!scale) {
                return -error;
            }
            const auto offset = axisAttribute(folder, kAxes[i], "offset", error);
            if (!offset && error != ENOENT) {
                return -error;
            }
            axes[i] = Axis{-1, *scale, offset.value_or(0.0), 0};
        }
        buffered = false;
        // The polled kind never tries the buffer; the others try it when the scan elements and the
        // dev node both exist.
        if (kind != IioBackend::Kind::Polled && hasScanElements(folder) && fileExists(node)) {
            // What a process that crashed left set up would read as another reader's.
            recoverLeftover(journalFolder, folder, node, hrtimers(), *opener, *observer);
            // Nothing is touched before it is known that the buffer can be ours.
            if (const auto refusal = bufferRefusal(folder, node)) {
                noticeBufferRefusal(folder, *refusal, hasRawFiles(folder));
                // A refused buffer with no raw files fails with -EBUSY when held and -EACCES
                // otherwise; with raw files the device is polled.
                if (!hasRawFiles(folder)) {
                    return refusal->cause == BufferRefusal::Cause::held ? -EBUSY : -EACCES;
                }
                return openRawFiles();
            }
            const ReturnCode result = openBuffer();
            if (result == kSuccess) {
                buffered = true;
                return kSuccess;
            }
            // Falls back to polling when raw files exist. The buffered kind is the exception: it
            // returns failures other than a refusal, such as -ENODEV when no trigger can be had.
            const bool refused = result == -EBUSY || result == -EACCES || result == -EPERM;
            if (!hasRawFiles(folder) || (kind == IioBackend::Kind::Buffered && !refused)) {
                return result;
            }
        }
        return openRawFiles();
    }

    ReturnCode openBuffer()
    {
        const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
        // A configured opener takes the place of ::open for the node.
        const int fd = *opener ? (*opener)(node, flags) : ::open(node.c_str(), flags);
        if (fd < 0) {
            const int error = errno;
            if (error == EBUSY) {
                noticeBufferRefusal(folder,
                                    {BufferRefusal::Cause::held, "opening " + node.string() + " fails with EBUSY"},
                                    hasRawFiles(folder));
            } else if (error == EACCES || error == EPERM) {
                noticeBufferRefusal(folder, {BufferRefusal::Cause::notPermitted, detail::permissionAdvice(node)},
                                    hasRawFiles(folder));
            }
            return -error;
        }
        // The node is kept only once a trigger is settled; the -ENODEV returned here is not a
        // refusal to openSource.
        if (!chooseTrigger()) {
            ::close(fd);
            qCInfo(lcHid).noquote() << "iio:" << QString::fromStdString(folder.string())
                                    << "has no trigger of its own and no hrtimer trigger can be made:"
                                       " polling the raw values instead";
            return -ENODEV;
        }
        nodeFd = fd;
        return kSuccess;
    }

    ReturnCode openRawFiles()
    {
        for (std::size_t i = 0; i < kAxes.size(); ++i) {
            axes[i].fd = ::open(rawFile(folder, kAxes[i]).c_str(), O_RDONLY | O_CLOEXEC);
            if (axes[i].fd < 0) {
                const int error = errno;
                if (error == EACCES || error == EPERM) {
                    detail::warnAboutPermission("iio", rawFile(folder, kAxes[i]));
                }
                // One axis failing closes every descriptor opened so far.
                closeSource();
                return -error;
            }
        }
        // The poll rate is the device's sampling frequency capped at kMaxReadRateHz. The cap also
        // stands in when the file is missing or gives 0 or less; e.g. 50 Hz gives a period of
        // 20000 µs.
        const double rate = std::min(readNumber(frequencyFile(folder)).value_or(IioBackend::kMaxReadRateHz),
                                     IioBackend::kMaxReadRateHz);
        readPeriodUs = rate > 0 ? 1e6 / rate : 1e6 / IioBackend::kMaxReadRateHz;
        return kSuccess;
    }

    // Where the device has a trigger attribute it needs one: its own, else an hrtimer.
    bool chooseTrigger()
    {
        triggerName.clear();
        hrtimerFolder.clear();
        const fs::path current = folder / "trigger/current_trigger";
        // An absent current_trigger means none is needed; a non-empty one is kept as it is.
        if (!fileExists(current) || !readText(current).empty()) {
            return true; // needs none, or one is attached already (and stays)
        }
        // The device's own trigger is named name-dev and the number, e.g. accel-dev3 for a device
        // named accel with number 3.
        const std::string own = name + "-dev" + std::to_string(number);
        if (findTrigger(own)) {
            triggerName = own;
            return true;
        }
        // Otherwise a new hrtimer trigger is planned, but only when the configfs hrtimer folder
        // exists and is writable; startSource makes it.
        if (fileExists(hrtimers()) && detail::mayOpen(hrtimers(), true)) {
            triggerName = "thwacko-" + std::to_string(number);
            hrtimerFolder = hrtimers() / triggerName;
            return true;
        }
        return false;
    }

    std::optional<fs::path> findTrigger(const std::string& wanted) const
    {
        int error = 0;
        const fs::path devices = root / "sys/bus/iio/devices";
        const auto numbers = detail::numberedEntries(devices, "trigger", error);
        // A folder that cannot be listed counts as having no triggers.
        for (const std::uint64_t n : numbers.value_or(std::vector<std::uint64_t>{})) {
            const fs::path trigger = devices / ("trigger" + std::to_string(n));
            if (readText(trigger / "name") == wanted) {
                return trigger;
            }
        }
        return std::nullopt;
    }

    int write(const fs::path& file, const std::string& value) { return writeAttribute(file, value, *observer); }

    fs::path hrtimers() const { return root / "sys/kernel/config/iio/triggers/hrtimer"; }

    // Writes `value` where it differs from what `file` holds, and remembers the old value for
    // stopSource(), and in the record for a start after a crash; 0 or the errno of the write.
    int change(const fs::path& file, const std::string& value)
    {
        const std::string before = readText(file);
        // An unchanged value is neither written nor recorded, so stopSource leaves it alone.
        if (before == value) {
            return 0;
        }
        // Journalled before the write, so a crash during the write still leaves the old value to
        // restore. The undo list gets only writes that succeeded.
        record.willSet(file, before, value);
        const int error = write(file, value);
        if (error == 0) {
            undo.push_back({file, before});
        }
        return error;
    }

    ReturnCode startSource() override
    {
        // Polling needs no set-up.
        if (!buffered) {
            return kSuccess;
        }
        undo.clear();
        // A claim that another process of this user holds blocks the set-up.
        if (record.claim() == JournalRecord::Claim::held) {
            return failStart(-EBUSY, "another process of this user has set it up");
        }
        // 1. The sampling frequency: the highest offered up to 1 kHz, where it can be written.
        const fs::path frequency = frequencyFile(folder);
        const std::vector<double> offered = offeredFrequencies(folder);
        double best = 0;
        // E.g. offered 12.5, 100, 400 and 1600 with a 1000 Hz cap, 400 is picked. With nothing
        // offered, or the file not writable, the frequency stays as it is.
        for (const double value : offered) {
            if (value <= IioBackend::kMaxSamplingHz) {
                best = std::max(best, value);
            }
        }
        if (best > 0 && detail::mayOpen(frequency, true)) {
            change(frequency, formatNumber(best));
        }
        // The rate in effect is read back, 0 when unreadable; it then drives the trigger, the
        // watermark and the intervals.
        rateHz = readNumber(frequency).value_or(0.0);
        // 2. The trigger: an hrtimer made in configfs first, then attached.
        if (!hrtimerFolder.empty()) {
            // The folder is journalled before mkdir. An existing one is taken as made, and
            // madeHrtimer has stopSource remove it.
            record.willMake(hrtimerFolder);
            if (*observer) {
                (*observer)(hrtimerFolder, "mkdir");
            }
            if (::mkdir(hrtimerFolder.c_str(), 0755) != 0 && errno != EEXIST) {
                return failStart(-errno, "cannot make an hrtimer trigger");
            }
            madeHrtimer = true;
            if (const auto trigger = findTrigger(triggerName)) {
                // Written with write, not change, because the whole trigger is removed in
                // stopSource. Falls back to kMaxReadRateHz when no rate is known.
                write(*trigger / "sampling_frequency", formatNumber(rateHz > 0 ? rateHz : IioBackend::kMaxReadRateHz));
            }
        }
        if (!triggerName.empty()) {
            const fs::path current = folder / "trigger/current_trigger";
            // change records the previous trigger so stopSource restores it.
            if (const int error = change(current, triggerName)) {
                return failStart(-error, "cannot attach the trigger");
            }
        }
        // 3. The scan elements: the three axes and the timestamp on, every other channel off.
        if (const ReturnCode result = enableChannels(); result != kSuccess) {
            return failStart(result, "cannot enable the scan elements");
        }
        // 4. The buffer: its length, a watermark of about one reader wake-up (where they can be
        //    written), then on.
        const int watermark =
            std::clamp(static_cast<int>(std::lround((rateHz > 0 ? rateHz : kReaderWakeHz) / kReaderWakeHz)), 1, 64);
        for (const auto& [file, value] : {std::pair{folder / "buffer/length", std::to_string(kBufferLength)},
                                          std::pair{folder / "buffer/watermark", std::to_string(watermark)}}) {
            // Length and watermark are optional: each is skipped when not writable, and a failed
            // write of either is ignored.
            if (detail::mayOpen(file, true)) {
                change(file, value);
            }
        }
        // Enabling comes last and is journalled, but kept off the undo list; bufferEnabled makes
        // stopSource write 0 to it first.
        record.willSet(folder / "buffer/enable", readText(folder / "buffer/enable"), "1");
        if (const int error = write(folder / "buffer/enable", "1")) {
            return failStart(-error, "cannot enable the buffer");
        }
        bufferEnabled = true;
        return kSuccess;
    }

    ReturnCode enableChannels()
    {
        // Gathers every channel with an _en file in scan_elements, in name order; a folder that
        // cannot be listed gives none.
        channels.clear();
        std::error_code error;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder / "scan_elements", error)) {
            const std::string file = entry.path().filename().string();
            if (file.size() > 3 && file.compare(file.size() - 3, 3, "_en") == 0) {
                names.push_back(file.substr(0, file.size() - 3));
            }
        }
        std::sort(names.begin(), names.end());
        for (const std::string& channel : names) {
            const bool wanted = wantedChannel(channel);
            // A channel left on would shift the others in the sample, so every change must hold.
            if (const int failure = change(enableFile(folder, channel), wanted ? "1" : "0")) {
                return -failure;
            }
            if (!wanted) {
                continue;
            }
            // Only wanted channels need a readable index and type; a bad one fails with -EINVAL.
            const auto index = detail::parseInteger(readText(folder / "scan_elements" / (channel + "_index")));
            const auto type = parseIioScanType(readText(folder / "scan_elements" / (channel + "_type")));
            if (!index || !type) {
                return -EINVAL;
            }
            channels.push_back({channel, static_cast<int>(*index), *type, 0});
        }
        // A sample lays out its channels by scan index, not by name.
        std::sort(channels.begin(), channels.end(),
                  [](const Channel& a, const Channel& b) { return a.index < b.index; });
        // Each channel sits at a multiple of its own storage size; the sample is padded to the largest.
        std::size_t at = 0;
        std::size_t largest = 1;
        // E.g. x, y and z at 16 bits each take offsets 0, 2 and 4. A 64-bit timestamp moves from 6
        // up to 8 and ends at 16, and padding to 8 keeps the sample at 16 bytes.
        for (Channel& channel : channels) {
            const std::size_t align = channel.type.storageBits / 8;
            at = (at + align - 1) / align * align;
            channel.offset = at;
            at += channel.type.storageBytes();
            largest = std::max(largest, align);
        }
        sampleSize = (at + largest - 1) / largest * largest;
        // All three axes must be among the enabled channels; the timestamp is optional and -1 when
        // absent.
        for (std::size_t i = 0; i < kAxes.size(); ++i) {
            const std::string wanted = std::string("in_accel_") + kAxes[i];
            const auto it =
                std::find_if(channels.begin(), channels.end(), [&](const Channel& c) { return c.name == wanted; });
            if (it == channels.end()) {
                return -EINVAL;
            }
            axisChannel[i] = static_cast<std::size_t>(it - channels.begin());
        }
        const auto stamp =
            std::find_if(channels.begin(), channels.end(), [](const Channel& c) { return c.name == "in_timestamp"; });
        timestampChannel = stamp == channels.end() ? -1 : static_cast<int>(stamp - channels.begin());
        return kSuccess;
    }

    // Undoes what the set-up did, and reads by polling instead where the device has raw files.
    ReturnCode failStart(ReturnCode result, const char* what)
    {
        // stopSource reverses whatever was set up and releases the journal claim before anything
        // else.
        stopSource();
        const std::string cause = std::string(what) + ": " + std::strerror(-result);
        if (!hasRawFiles(folder)) {
            qCWarning(lcHid).noquote() << "iio:" << QString::fromStdString(folder.string()) << "-"
                                       << QString::fromStdString(cause);
            return result;
        }
        // The errno picks the refusal cause that is reported; then the node is closed and the raw
        // files opened, so the reader polls.
        const auto reason = result == -EBUSY                        ? BufferRefusal::Cause::held
                            : result == -EACCES || result == -EPERM ? BufferRefusal::Cause::notPermitted
                                                                    : BufferRefusal::Cause::failed;
        noticeBufferRefusal(folder, {reason, cause}, true);
        ::close(nodeFd);
        nodeFd = -1;
        buffered = false;
        return openRawFiles();
    }

    // Undoes startSource() in reverse: the buffer off, the channels and trigger as they were,
    // the hrtimer removed, the frequency as it was.
    void stopSource() override
    {
        // The buffer goes off before any attribute is restored, mirroring its being enabled last.
        if (bufferEnabled) {
            write(folder / "buffer/enable", "0");
            bufferEnabled = false;
        }
        // Restored newest first, so the trigger is back to its old value before the hrtimer is
        // removed.
        for (auto step = undo.rbegin(); step != undo.rend(); ++step) {
            write(step->first, step->second);
        }
        undo.clear();
        if (madeHrtimer) {
            if (*observer) {
                (*observer)(hrtimerFolder, "rmdir");
            }
            ::rmdir(hrtimerFolder.c_str());
            madeHrtimer = false;
        }
        // The claim is released last, once every value is back.
        record.release();
    }

    void closeSource() override
    {
        // Each descriptor is reset to -1, so a second call closes nothing.
        if (nodeFd >= 0) {
            ::close(nodeFd);
            nodeFd = -1;
        }
        for (Axis& axis : axes) {
            if (axis.fd >= 0) {
                ::close(axis.fd);
                axis.fd = -1;
            }
        }
    }

    static std::string formatNumber(double value)
    {
        char text[32];
        // %g turns 400 into "400" and 12.5 into "12.5".
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }

    // --- reader thread -----------------------------------------------------------------------

    void runReader(int stopFd, detail::SampleSink& sink) override
    {
        // buffered, settled on the main thread by openSource or failStart, picks the loop.
        if (buffered) {
            readBuffer(stopFd, sink);
        } else {
            poll(stopFd, sink);
        }
    }

    std::int32_t unitsOf(std::size_t axis, double raw) const
    {
        // Computes (raw + offset) * scale, divides it by kStandardGravity to give g, then converts
        // that to sensor units.
        return sensorUnitsFromG((raw + axes[axis].offset) * axes[axis].scale / kStandardGravity);
    }

    void readBuffer(int stopFd, detail::SampleSink& sink)
    {
        const double nominalUs = rateHz > 0 ? 1e6 / rateHz : 0;
        // Room for 256 whole samples after any partial one kept from the last read.
        std::vector<std::uint8_t> data(sampleSize * 256);
        std::size_t held = 0; // bytes of a partial sample kept from the last read
        std::optional<std::int64_t> lastStamp;
        std::optional<std::chrono::steady_clock::time_point> lastRead;
        for (;;) {
            const std::size_t n = detail::readWhenReady(nodeFd, stopFd, std::span(data).subspan(held), sink);
            // A zero count from readWhenReady ends the reader.
            if (n == 0) {
                return;
            }
            held += n;
            // Without a stated rate or timestamps, the samples of one read share the time since
            // the previous read.
            double arrivalUs = 0;
            if (nominalUs <= 0 && timestampChannel < 0) {
                const auto now = std::chrono::steady_clock::now();
                const std::size_t count = held / sampleSize;
                if (lastRead && count > 0) {
                    // E.g. four samples read 40 ms after the previous read get 10000 µs each; the
                    // first read has no previous one and gives 0.
                    arrivalUs =
                        std::chrono::duration<double, std::micro>(now - *lastRead).count() / static_cast<double>(count);
                }
                lastRead = now;
            }
            std::size_t at = 0;
            for (; at + sampleSize <= held; at += sampleSize) {
                const std::uint8_t* sample = data.data() + at;
                std::array<std::int32_t, 3> units{};
                for (std::size_t i = 0; i < kAxes.size(); ++i) {
                    const Channel& channel = channels[axisChannel[i]];
                    units[i] = unitsOf(i, static_cast<double>(channel.type.decode(sample + channel.offset)));
                }
                double intervalUs = nominalUs > 0 ? nominalUs : arrivalUs;
                // A timestamp channel takes precedence: the interval is the difference of
                // consecutive stamps divided by 1000, and 0 for the first sample.
                if (timestampChannel >= 0) {
                    const Channel& channel = channels[static_cast<std::size_t>(timestampChannel)];
                    const std::int64_t stamp = channel.type.decode(sample + channel.offset);
                    intervalUs = lastStamp ? static_cast<double>(stamp - *lastStamp) / 1000.0 : 0.0;
                    lastStamp = stamp;
                }
                sink.push(units, intervalUs);
            }
            // A partial sample at the end moves to the front and is completed by the next read.
            std::memmove(data.data(), data.data() + at, held - at);
            held -= at;
        }
    }

    void poll(int stopFd, detail::SampleSink& sink)
    {
        using Clock = std::chrono::steady_clock;
        // Rounded up to whole microseconds.
        const auto period = std::chrono::microseconds(static_cast<std::int64_t>(std::ceil(readPeriodUs)));
        auto next = Clock::now();
        bool warned = false;
        int failedReads = 0; // in a row
        for (;;) {
            bool failed = false;
            // Stays EIO when the failure is text that does not parse rather than a failed read.
            int error = EIO;
            for (std::size_t i = 0; i < kAxes.size(); ++i) {
                char text[64];
                // Each read starts at offset 0 of the raw file, which stays open, so it fetches
                // the current value.
                const ssize_t n = ::pread(axes[i].fd, text, sizeof text - 1, 0);
                if (n < 0) {
                    error = errno;
                }
                const auto raw =
                    n > 0 ? detail::parseNumber(std::string_view(text, static_cast<std::size_t>(n))) : std::nullopt;
                if (raw) {
                    axes[i].units = unitsOf(i, *raw);
                } else {
                    failed = true;
                    if (!warned) {
                        qCWarning(lcHid) << "iio: cannot read" << folder.c_str() << "- repeating the last reading";
                        warned = true;
                    }
                }
            }
            // A device that went away, or a second of nothing but failures, ends the stream.
            failedReads = failed ? failedReads + 1 : 0;
            // With kMaxFailedReads at 200, two hundred failing rounds in a row end the stream; any
            // good round resets the count.
            if (failed && (error == ENODEV || error == ENXIO || failedReads >= kMaxFailedReads)) {
                sink.fail(-error);
                return;
            }
            sink.push({axes[0].units, axes[1].units, axes[2].units}, readPeriodUs);
            next += period;
            const auto now = Clock::now();
            if (next < now) {
                next = now; // a slow read delays the next one instead of bursting
            }
            // Waits until the next read is due, rounded up to milliseconds and capped at a day. It
            // returns at once when stopFd becomes readable; a timeout or an interrupted poll goes
            // round again.
            const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
            pollfd stop{stopFd, POLLIN, 0};
            const int ready = ::poll(&stop, 1, static_cast<int>(std::min<std::int64_t>(waitMs, 24 * 3600 * 1000)));
            if (ready > 0) {
                return;
            }
        }
    }

    fs::path folder;
    fs::path node;
    std::string name;
    std::uint64_t number;
    IioBackend::Kind kind;
    std::shared_ptr<IioBackend::WriteObserver> observer;
    std::shared_ptr<IioBackend::NodeOpener> opener;
    fs::path root;
    fs::path journalFolder;
    JournalRecord record;

    std::array<Axis, 3> axes;
    // Whether the reader uses nodeFd or the raw files.
    bool buffered = false;
    int nodeFd = -1;
    // The poll period in microseconds, which is also the interval pushed with each polled sample.
    double readPeriodUs = 1e6 / IioBackend::kMaxReadRateHz;
    double rateHz = 0;
    std::string triggerName;
    fs::path hrtimerFolder;
    // Set only once the hrtimer folder exists, so stopSource removes only what startSource made.
    bool madeHrtimer = false;
    bool bufferEnabled = false;
    std::vector<std::pair<fs::path, std::string>> undo; // attributes and their values before
    std::vector<Channel> channels;
    // The index into channels of each axis's channel.
    std::array<std::size_t, 3> axisChannel{};
    // -1 when there is no in_timestamp channel.
    int timestampChannel = -1;
    std::size_t sampleSize = 0;
};

} // namespace

// Constructs an IioDevice only; no file is opened here.
std::unique_ptr<Device> makeDevice(fs::path folder, fs::path node, std::string name, std::uint64_t number,
                                   IioBackend::Kind kind, std::shared_ptr<IioBackend::WriteObserver> observer,
                                   std::shared_ptr<IioBackend::NodeOpener> opener, fs::path root,
                                   fs::path journalFolder)
{
    return std::make_unique<IioDevice>(std::move(folder), std::move(node), std::move(name), number, kind,
                                       std::move(observer), std::move(opener), std::move(root),
                                       std::move(journalFolder));
}

} // namespace hid::detail::iio
