/*
 * Reads, checks and writes the sysfs attributes of one IIO device folder for the accelerometer
 * backend. isAccelerometer() recognises a device by a scale for every axis plus either raw files
 * or scan elements. axisAttribute() and readNumber() turn attribute text into finite numbers, and
 * writeAttribute() reports each write to the observer before making it. bufferRefusal() decides,
 * writing nothing, whether the buffer may be set up: it checks whether another reader holds it,
 * then whether the node is readable, then whether every attribute that would change is writable.
 * offeredFrequencies() reduces the device's frequency list or range to the values it may be set
 * to.
 */
#include "IioSysfs.h"

#include "HidLogging.h"
#include "Permissions.h"
#include "SysfsFile.h"
#include "platform/hid/IioBackend.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace hid::detail::iio {

namespace fs = std::filesystem;

namespace {

// True when the axis has its own scale file or the device has the shared one.
bool hasScale(const fs::path& folder, const char* axis)
{
    return fileExists(folder / (std::string("in_accel_") + axis + "_scale")) || fileExists(folder / "in_accel_scale");
}

} // namespace

fs::path rawFile(const fs::path& folder, const char* axis)
{
    return folder / (std::string("in_accel_") + axis + "_raw");
}

fs::path enableFile(const fs::path& folder, const std::string& channel)
{
    return folder / "scan_elements" / (channel + "_en");
}

bool fileExists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// The first name that exists decides the result: if that file cannot be read, the shared name is
// not tried and `error` keeps what readSmallFile set.
std::optional<double> axisAttribute(const fs::path& folder, const char* axis, const char* attribute, int& error)
{
    for (const std::string& name :
         {std::string("in_accel_") + axis + "_" + attribute, std::string("in_accel_") + attribute}) {
        if (!fileExists(folder / name)) {
            continue;
        }
        const auto text = detail::readSmallFile(folder / name, &error);
        if (!text) {
            return std::nullopt;
        }
        const auto value = detail::parseNumber(*text);
        // Text that does not parse, or parses to infinity or NaN, is treated as a bad value rather
        // than a missing one.
        if (!value || !std::isfinite(*value)) {
            error = EINVAL;
            return std::nullopt;
        }
        return value;
    }
    error = ENOENT;
    return std::nullopt;
}

bool hasRawFiles(const fs::path& folder)
{
    return std::all_of(kAxes.begin(), kAxes.end(), [&](const char* axis) { return fileExists(rawFile(folder, axis)); });
}

bool hasScanElements(const fs::path& folder)
{
    return std::all_of(kAxes.begin(), kAxes.end(), [&](const char* axis) {
        return fileExists(enableFile(folder, std::string("in_accel_") + axis));
    });
}

bool rawFilesReadable(const fs::path& folder)
{
    // hasRawFiles runs first, so mayOpen is only asked about files that all exist.
    return hasRawFiles(folder) && std::all_of(kAxes.begin(), kAxes.end(),
                                              [&](const char* axis) { return detail::mayOpen(rawFile(folder, axis)); });
}

bool isAccelerometer(const fs::path& folder)
{
    return std::all_of(kAxes.begin(), kAxes.end(), [&](const char* axis) { return hasScale(folder, axis); }) &&
           (hasRawFiles(folder) || hasScanElements(folder));
}

std::optional<double> readNumber(const fs::path& file)
{
    if (const auto text = detail::readSmallFile(file)) {
        if (const auto value = detail::parseNumber(*text); value && std::isfinite(*value)) {
            return value;
        }
    }
    return std::nullopt;
}

std::string readText(const fs::path& file)
{
    // An unreadable file and an empty one both give "", so callers cannot tell them apart.
    return std::string(detail::trimmed(detail::readSmallFile(file).value_or(std::string())));
}

fs::path frequencyFile(const fs::path& folder)
{
    const fs::path own = folder / "in_accel_sampling_frequency";
    // Falls back to the shared name without checking that it exists.
    return fileExists(own) ? own : folder / "sampling_frequency";
}

int writeAttribute(const fs::path& file, const std::string& value, const IioBackend::WriteObserver& observer)
{
    // The observer hears of the write before the open, so it also hears of writes that fail.
    if (observer) {
        observer(file, value);
    }
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_TRUNC replaces the old value.
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const std::string line = value + "\n";
    const ssize_t n = ::write(fd, line.data(), line.size());
    // errno is taken before close(), which could change it.
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    return error;
}

bool wantedChannel(const std::string& channel)
{
    return channel == "in_timestamp" || channel == "in_accel_x" || channel == "in_accel_y" || channel == "in_accel_z";
}

std::optional<BufferRefusal> bufferRefusal(const fs::path& folder, const fs::path& node)
{
    // First whether someone else streams: then even a writable attribute is theirs, not ours.
    const fs::path enable = folder / "buffer/enable";
    // Checked first: a buffer another process has enabled is refused as held even when this user
    // could write to it.
    if (readText(enable) == "1") {
        return BufferRefusal{BufferRefusal::Cause::held, "buffer/enable reads 1"};
    }
    if (!detail::mayOpen(node)) {
        return BufferRefusal{BufferRefusal::Cause::notPermitted, detail::permissionAdvice(node)};
    }
    std::vector<fs::path> mustWrite = {enable};
    const fs::path trigger = folder / "trigger/current_trigger";
    // The trigger is written only when the attribute exists and reads empty, that is, when no
    // trigger is attached.
    if (fileExists(trigger) && readText(trigger).empty()) {
        mustWrite.push_back(trigger);
    }
    std::error_code error;
    // The error_code form yields no entries, rather than throwing, when scan_elements is missing.
    for (const auto& entry : fs::directory_iterator(folder / "scan_elements", error)) {
        const std::string file = entry.path().filename().string();
        // Example: "in_accel_x_en" reading "0" should read "1", and "in_voltage0_en" reading "1"
        // should read "0", so both are added; files that already match are left out.
        if (file.size() > 3 && file.compare(file.size() - 3, 3, "_en") == 0 &&
            readText(entry.path()) != (wantedChannel(file.substr(0, file.size() - 3)) ? "1" : "0")) {
            mustWrite.push_back(entry.path());
        }
    }
    for (const fs::path& file : mustWrite) {
        if (!detail::mayOpen(file, true)) {
            return BufferRefusal{BufferRefusal::Cause::notPermitted, detail::permissionAdvice(file, true)};
        }
    }
    return std::nullopt;
}

void noticeBufferRefusal(const fs::path& folder, const BufferRefusal& refusal, bool polling)
{
    static constexpr const char* kCauses[] = {"the buffer is held by another process",
                                              "this user may not set the buffer up", "the buffer cannot be set up"};
    // The index follows the enum's order: held 0, notPermitted 1, failed 2.
    const std::string cause = kCauses[static_cast<int>(refusal.cause)];
    // Keyed by folder and cause, so each cause is logged once per device.
    if (!detail::firstNotice(folder.string() + ": " + cause)) {
        return;
    }
    const std::string text = "iio: " + folder.string() + ": " + cause + " (" + refusal.why +
                             "): " + (polling ? "polling the raw values instead" : "it has no raw values to poll");
    qCWarning(lcHid).noquote() << QString::fromStdString(text);
}

std::vector<double> offeredFrequencies(const fs::path& folder)
{
    // The accelerometer's own list comes first; the first file that can be read decides the
    // result.
    for (const char* name : {"in_accel_sampling_frequency_available", "sampling_frequency_available"}) {
        const auto text = detail::readSmallFile(folder / name);
        if (!text) {
            continue;
        }
        std::string words = *text;
        const bool range = words.find('[') != std::string::npos;
        std::replace_if(
            words.begin(), words.end(), [](char c) { return c == '[' || c == ']'; }, ' ');
        std::vector<double> values;
        std::string_view rest = words;
        while (!(rest = detail::trimmed(rest)).empty()) {
            const auto end = rest.find_first_of(" \t\n");
            // Words that do not parse, and values of zero or less, are skipped.
            if (const auto value = detail::parseNumber(rest.substr(0, end)); value && *value > 0) {
                values.push_back(*value);
            }
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        }
        // Example: "[1 1 200]" gives top 200 and steps floor(199/1) = 199, so 200. "[0.5 2 2000]"
        // is capped at 1000, giving steps 499 and 998.5. A zero step, or a top below the minimum,
        // leaves only the minimum.
        if (range && values.size() == 3) {
            // [min step max]: the highest step not above the limit.
            const double top = std::min(values[2], IioBackend::kMaxSamplingHz);
            const double steps = values[1] > 0 ? std::floor((top - values[0]) / values[1]) : 0;
            return {values[0] + std::max(0.0, steps) * values[1]};
        }
        // A list is returned as given, even when it is empty, and the second file is then not
        // tried.
        return values;
    }
    return {};
}

} // namespace hid::detail::iio
