/*
 * Reads, checks and writes the replay format. After an 8-byte magic comes a 20-byte header ending
 * in a little-endian version, a reserved zero field, a record count and a pass duration. Then come
 * count records, each a 4-byte time, a 2-byte length and that many report bytes. loadRecording
 * reads a regular file whole and passes it to parseRecording, which checks every field and builds
 * a Recording whose reports are packed into one data buffer, each record holding an offset and
 * length into it. serializeRecording writes the same layout back, and describe turns a result into
 * text for the log.
 */
#include "platform/hid/ReplayFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace hid {

namespace {

constexpr char kMagic[8] = {'T', 'H', 'W', 'K', 'R', 'P', 'L', 'Y'};
// Magic 8 bytes, then version at offset 8, reserved at 10, count at 12 and duration at 16.
constexpr std::size_t kHeaderSize = 20;
// The 4-byte time and 2-byte length before each report.
constexpr std::size_t kRecordHeaderSize = 6;

// Least significant byte first: bytes 0x34, 0x12 at width 2 give 0x1234. Callers make sure at +
// width is within bytes.
std::uint32_t readLe(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

// Appends the low width bytes of value, least significant first; any higher bytes are dropped.
void writeLe(std::vector<std::uint8_t>& out, std::uint32_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Closes the descriptor on every return path of loadRecording.
struct OpenFile {
    int fd;
    ~OpenFile()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// With systemError 0, describe falls back to the error's own text.
ReplayParseResult failure(ReplayError error) { return ReplayParseResult{std::nullopt, error, 0}; }

ReplayParseResult cannotRead(int systemError)
{
    return ReplayParseResult{std::nullopt, ReplayError::CannotRead, systemError};
}

} // namespace

// The report's bytes go on the end of the shared buffer, and the record keeps their offset and
// length, narrowed to 32 and 16 bits.
void Recording::append(std::uint32_t timeUs, std::span<const std::uint8_t> report)
{
    records.push_back(
        ReplayRecord{timeUs, static_cast<std::uint32_t>(data.size()), static_cast<std::uint16_t>(report.size())});
    data.insert(data.end(), report.begin(), report.end());
}

ReplayParseResult parseRecording(std::span<const std::uint8_t> file)
{
    if (file.empty()) {
        return failure(ReplayError::Empty);
    }
    // A file shorter than the magic is a cut-off recording only when what it holds begins one.
    const std::size_t held = std::min(file.size(), sizeof kMagic);
    // Example: a 3-byte file equal to the first three magic bytes is Truncated, while one that
    // differs from them is BadMagic.
    if (std::memcmp(file.data(), kMagic, held) != 0) {
        return failure(ReplayError::BadMagic);
    }
    if (file.size() < sizeof kMagic) {
        return failure(ReplayError::Truncated);
    }
    if (file.size() < kHeaderSize) {
        return failure(ReplayError::Truncated);
    }
    if (readLe(file, 8, 2) != kReplayFormatVersion) {
        return failure(ReplayError::UnsupportedVersion);
    }
    const std::uint32_t count = readLe(file, 12, 4);
    Recording recording;
    recording.durationUs = readLe(file, 16, 4);
    // The reserved field must be zero. A recording needs at least one record and a nonzero
    // duration, since playback loops by the duration.
    if (readLe(file, 10, 2) != 0 || count == 0 || recording.durationUs == 0) {
        return failure(ReplayError::BadHeader);
    }
    // Every record takes at least 7 bytes: a count the file cannot hold is a truncation, and
    // must not size the allocation.
    if (count > (file.size() - kHeaderSize) / (kRecordHeaderSize + 1)) {
        return failure(ReplayError::Truncated);
    }
    // The data buffer is sized to what is left after the header and every record header, which is
    // the total report size of a well-formed file.
    recording.records.reserve(count);
    recording.data.reserve(file.size() - kHeaderSize - std::size_t{count} * kRecordHeaderSize);

    std::size_t at = kHeaderSize;
    std::uint32_t previousTimeUs = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // at never passes file.size(), so these unsigned subtractions cannot wrap.
        if (file.size() - at < kRecordHeaderSize) {
            return failure(ReplayError::Truncated);
        }
        const std::uint32_t timeUs = readLe(file, at, 4);
        const std::uint32_t length = readLe(file, at + 4, 2);
        at += kRecordHeaderSize;
        // Times may repeat but never decrease, and must lie in [0, durationUs): with a duration of
        // 1000, a record at 1000 is refused. A zero-length report is refused too.
        if (length == 0 || timeUs < previousTimeUs || timeUs >= recording.durationUs) {
            return failure(ReplayError::BadRecord);
        }
        if (file.size() - at < length) {
            return failure(ReplayError::Truncated);
        }
        recording.append(timeUs, file.subspan(at, length));
        at += length;
        previousTimeUs = timeUs;
    }
    // Every byte must be used: data beyond the counted records is refused.
    if (at != file.size()) {
        return failure(ReplayError::TrailingBytes);
    }
    return ReplayParseResult{std::move(recording), ReplayError::None, 0};
}

ReplayParseResult loadRecording(const std::filesystem::path& path)
{
    // Not blocking: a FIFO given as the recording must not hang the start; it is refused below.
    const OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    const int fd = file.fd;
    if (fd < 0) {
        return cannotRead(errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return cannotRead(errno);
    }
    // A directory counts as a read error with EISDIR, so its message is the system's text. Other
    // files that are not regular get their own error.
    if (S_ISDIR(info.st_mode)) {
        return cannotRead(EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        return failure(ReplayError::NotARegularFile);
    }
    // The size is checked before the buffer is allocated from it.
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxReplayFileSize) {
        return failure(ReplayError::TooLarge);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t held = 0;
    while (held < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + held, bytes.size() - held);
        // A read interrupted by a signal is tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return cannotRead(errno);
        }
        if (got == 0) {
            break; // shortened meanwhile: parsed as it now is
        }
        held += static_cast<std::size_t>(got);
    }
    // A file that grew after fstat is read only up to its earlier size.
    bytes.resize(held);
    return parseRecording(bytes);
}

std::vector<std::uint8_t> serializeRecording(const Recording& recording)
{
    // Fields go out in the order parseRecording reads them. Nothing is checked, and the record
    // count is narrowed to 32 bits.
    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    writeLe(out, kReplayFormatVersion, 2);
    writeLe(out, 0, 2);
    writeLe(out, static_cast<std::uint32_t>(recording.records.size()), 4);
    writeLe(out, recording.durationUs, 4);
    for (const ReplayRecord& record : recording.records) {
        writeLe(out, record.timeUs, 4);
        writeLe(out, record.length, 2);
        const auto bytes = recording.bytes(record);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

std::string_view describe(ReplayError error)
{
    switch (error) {
    case ReplayError::None:
        return "no error";
    case ReplayError::CannotRead:
        return "cannot read the file";
    case ReplayError::NotARegularFile:
        return "not a regular file";
    case ReplayError::TooLarge:
        return "file is larger than 64 MiB";
    case ReplayError::Empty:
        return "file is empty";
    case ReplayError::BadMagic:
        return "not a replay file";
    case ReplayError::UnsupportedVersion:
        return "unsupported format version";
    case ReplayError::BadHeader:
        return "invalid header";
    case ReplayError::Truncated:
        return "file is truncated";
    case ReplayError::BadRecord:
        return "invalid record";
    case ReplayError::TrailingBytes:
        return "unexpected bytes after the last record";
    }
    // Reached only for a value that is not one of the enumerators.
    return "unknown error";
}

std::string describe(const ReplayParseResult& result)
{
    // A read failure with its errno kept is described in the system's words.
    if (result.error == ReplayError::CannotRead && result.systemError != 0) {
        return std::generic_category().message(result.systemError);
    }
    return std::string(describe(result.error));
}

} // namespace hid
