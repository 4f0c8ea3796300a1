#pragma once

#include "platform/hid/IioBackend.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The sysfs attributes of IIO accelerometers, shared by the backend and its devices.
namespace hid::detail::iio {

inline constexpr std::string_view kDevicePrefix = "iio:device";
inline constexpr std::array<const char*, 3> kAxes = {"x", "y", "z"};

std::filesystem::path rawFile(const std::filesystem::path& folder, const char* axis);
std::filesystem::path enableFile(const std::filesystem::path& folder, const std::string& channel);
bool fileExists(const std::filesystem::path& path);
/// A per-axis attribute (`in_accel_x_scale`), else the shared one (`in_accel_scale`); nullopt
/// with the reason in `error` (ENOENT when neither exists).
std::optional<double> axisAttribute(const std::filesystem::path& folder, const char* axis, const char* attribute,
                                    int& error);
bool hasRawFiles(const std::filesystem::path& folder);
bool hasScanElements(const std::filesystem::path& folder);
bool rawFilesReadable(const std::filesystem::path& folder);
/// A scale for every axis, and raw files or scan elements to read them.
bool isAccelerometer(const std::filesystem::path& folder);
/// A finite number read from `file`, else nullopt.
std::optional<double> readNumber(const std::filesystem::path& file);
/// The trimmed content of `file`, empty when it cannot be read.
std::string readText(const std::filesystem::path& file);
/// The device's sampling-frequency attribute: the accelerometer's own, else the device's.
std::filesystem::path frequencyFile(const std::filesystem::path& folder);
/// Writes `value` and a newline to the attribute `file` (never through a link), told to `observer`
/// first; 0 or the errno of the failure.
int writeAttribute(const std::filesystem::path& file, const std::string& value,
                   const IioBackend::WriteObserver& observer);
/// Whether the buffer reads `channel` (the three axes and the timestamp).
bool wantedChannel(const std::string& channel);

/// Why this process does not use a device's buffer.
struct BufferRefusal {
    enum class Cause {
        held,         ///< another reader has it
        notPermitted, ///< this user may not open a file that setting it up needs
        failed,       ///< a step of setting it up failed
    };
    Cause cause = Cause::failed;
    std::string why; ///< for the log: "buffer/enable reads 1", a permission advice, a failed step
};
/// Looks, writing nothing, whether this process may own the buffer of the device in `folder`
/// read through `node`: nobody else has it enabled, the node is readable, and every attribute
/// that setting it up must change is writable. nullopt when it may.
std::optional<BufferRefusal> bufferRefusal(const std::filesystem::path& folder, const std::filesystem::path& node);
/// Logs, once per device and cause in this process, that the buffer of `folder` is not used and
/// why; `polling` says whether the raw values are polled instead.
void noticeBufferRefusal(const std::filesystem::path& folder, const BufferRefusal& refusal, bool polling);

/// The frequencies the device offers: a list ("12.5 25 50 100") or a range ("[1 1 200]", of
/// which the highest step up to IioBackend::kMaxSamplingHz).
std::vector<double> offeredFrequencies(const std::filesystem::path& folder);

} // namespace hid::detail::iio
