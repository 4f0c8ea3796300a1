#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// Recordings of input reports with their times, in the replay file format (see
/// platform/hid/replay/FORMAT.md).
namespace hid {

/// One recorded report: its time since the start of the recording and its bytes in the
/// recording's data.
struct ReplayRecord {
    std::uint32_t timeUs = 0;
    std::uint32_t offset = 0;
    std::uint16_t length = 0;
};

/// A recording: reports in time order, and the span after which playback starts over.
struct Recording {
    /// Playback time of one pass in microseconds; every report's time is below it.
    std::uint32_t durationUs = 0;
    std::vector<ReplayRecord> records;
    std::vector<std::uint8_t> data;

    /// The bytes of `record`.
    std::span<const std::uint8_t> bytes(const ReplayRecord& record) const
    {
        return std::span<const std::uint8_t>(data).subspan(record.offset, record.length);
    }
    /// Appends a report at `timeUs` (callers keep times non-decreasing).
    void append(std::uint32_t timeUs, std::span<const std::uint8_t> report);
};

enum class ReplayError {
    None,
    CannotRead,         ///< the file is missing or unreadable (systemError says why)
    NotARegularFile,    ///< a device, FIFO or socket
    TooLarge,           ///< larger than kMaxReplayFileSize
    Empty,              ///< zero bytes long
    BadMagic,           ///< not a replay file (also one too short to hold the magic)
    UnsupportedVersion, ///< a version this build does not read
    BadHeader,          ///< a reserved field set, no records or a zero duration
    Truncated,          ///< the file ends inside the magic, the header or a record
    BadRecord,          ///< a record of length 0, out of time order, or at or past the duration
    TrailingBytes,      ///< bytes after the last record
};

struct ReplayParseResult {
    std::optional<Recording> recording;
    ReplayError error = ReplayError::None;
    int systemError = 0; ///< the errno of a CannotRead, when the system gave one
};

inline constexpr std::uint16_t kReplayFormatVersion = 1;
/// Files larger than this are refused rather than read into memory.
inline constexpr std::uintmax_t kMaxReplayFileSize = 64u * 1024u * 1024u;

/// Parses a whole replay file held in memory.
ReplayParseResult parseRecording(std::span<const std::uint8_t> file);
/// Reads and parses the replay file at `path`.
ReplayParseResult loadRecording(const std::filesystem::path& path);
/// The replay file of `recording` (which callers keep valid: times in order and below the duration).
std::vector<std::uint8_t> serializeRecording(const Recording& recording);
/// A short English description of `error`, for the log and the status card.
std::string_view describe(ReplayError error);
/// The same for a result: a file that cannot be read is described by the system's reason
/// ("Permission denied", "No such file or directory", "Is a directory").
std::string describe(const ReplayParseResult& result);

} // namespace hid
