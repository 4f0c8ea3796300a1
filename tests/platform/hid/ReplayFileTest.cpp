/*
 * Checks the replay file format end to end. A three-record sample is serialized and compared byte
 * for byte with the layout, parsed back, and then damaged one way per row to check each refusal
 * and its error. Loading from disk is checked for paths that cannot be opened, for a size over the
 * limit, and against the shipped knocks recording. That recording's decoded accelerometer samples
 * must show a quiet rest and six knocks of growing strength. The corruption rows and unreadable
 * cases are tables fed to parameterized suites, and each row is named in the output.
 */
#include "platform/hid/ReplayFile.h"

#include "platform/hid/SensorReport.h"
#include "support/NoFileOverride.h"
#include "support/TempDir.h"

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <string_view>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Two records share time 0x10 and the third is at 0x0201 (513 µs), all below the duration
// 0x00030000 (196608 µs); the corruption offsets further down depend on exactly this content.
hid::Recording sampleRecording()
{
    hid::Recording recording;
    recording.durationUs = 0x00030000;
    const Bytes first = {0xAA, 0xBB};
    const Bytes second = {0x01, 0x02, 0x03};
    recording.append(0x10, first);
    recording.append(0x10, second); // same time: allowed
    recording.append(0x0201, first);
    return recording;
}

TEST(ReplayFileTest, WritesTheDocumentedLayout)
{
    // Little-endian throughout: 8-byte magic, u16 version, u16 reserved, u32 record count, u32
    // duration, then per record a u32 time, a u16 length and that many bytes, 45 bytes in all.
    const Bytes expected = {
        'T',  'H',  'W',  'K',  'R',  'P',  'L',  'Y', // magic
        0x01, 0x00, 0x00, 0x00,                        // version 1, reserved
        0x03, 0x00, 0x00, 0x00,                        // three records
        0x00, 0x00, 0x03, 0x00,                        // duration
        0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0xAA, 0xBB, 0x10, 0x00, 0x00, 0x00, 0x03,
        0x00, 0x01, 0x02, 0x03, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0xAA, 0xBB,
    };
    EXPECT_EQ(hid::serializeRecording(sampleRecording()), expected);
}

TEST(ReplayFileTest, ParsesWhatItWrites)
{
    const hid::Recording original = sampleRecording();
    const hid::ReplayParseResult result = hid::parseRecording(hid::serializeRecording(original));
    ASSERT_TRUE(result.recording) << hid::describe(result.error);
    EXPECT_EQ(result.error, hid::ReplayError::None);
    EXPECT_EQ(result.recording->durationUs, original.durationUs);
    ASSERT_EQ(result.recording->records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& parsed = result.recording->records[i];
        EXPECT_EQ(parsed.timeUs, original.records[i].timeUs);
        // bytes() yields a record's payload; both sides are copied into Bytes so they compare by
        // value.
        const auto got = result.recording->bytes(parsed);
        const auto want = original.bytes(original.records[i]);
        EXPECT_EQ(Bytes(got.begin(), got.end()), Bytes(want.begin(), want.end())) << i;
    }
}

// One way to damage the sample file, and the error the parser must report for it.
struct CorruptionCase {
    const char* name;
    std::function<void(Bytes&)> corrupt;
    hid::ReplayError expected;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const CorruptionCase& row, std::ostream* out) { *out << row.name; }

// Writes value low byte first at at and at+1, e.g. put16(b, 8, 2) stores 02 00 as version 2.
void put16(Bytes& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Low half first: put32(b, 12, 4) stores 04 00 00 00 as the record count, one more than the file
// holds.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    put16(bytes, at, static_cast<std::uint16_t>(value));
    put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// Offsets in sampleRecording's file: header 0-19, records at 20, 28 and 37.
const CorruptionCase kCorruptions[] = {
    {"Empty", [](Bytes& b) { b.clear(); }, hid::ReplayError::Empty},
    {"ShortText", [](Bytes& b) { b = Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }, hid::ReplayError::BadMagic},
    {"EndsInMagic", [](Bytes& b) { b.resize(5); }, hid::ReplayError::Truncated},
    {"WrongMagic", [](Bytes& b) { b[0] = 'X'; }, hid::ReplayError::BadMagic},
    {"NewerVersion", [](Bytes& b) { put16(b, 8, 2); }, hid::ReplayError::UnsupportedVersion},
    {"VersionZero", [](Bytes& b) { put16(b, 8, 0); }, hid::ReplayError::UnsupportedVersion},
    {"ReservedSet", [](Bytes& b) { put16(b, 10, 1); }, hid::ReplayError::BadHeader},
    {"NoRecords", [](Bytes& b) { put32(b, 12, 0); }, hid::ReplayError::BadHeader},
    {"ZeroDuration", [](Bytes& b) { put32(b, 16, 0); }, hid::ReplayError::BadHeader},
    {"EndsInHeader", [](Bytes& b) { b.resize(15); }, hid::ReplayError::Truncated},
    {"EndsInRecordHeader", [](Bytes& b) { b.resize(31); }, hid::ReplayError::Truncated},
    {"EndsInRecordData", [](Bytes& b) { b.resize(b.size() - 1); }, hid::ReplayError::Truncated},
    {"CountBeyondFile", [](Bytes& b) { put32(b, 12, 4); }, hid::ReplayError::Truncated},
    {"HugeCount", [](Bytes& b) { put32(b, 12, 0xFFFFFFFF); }, hid::ReplayError::Truncated},
    {"ZeroLengthRecord", [](Bytes& b) { put16(b, 24, 0); }, hid::ReplayError::BadRecord},
    {"TimeGoesBack", [](Bytes& b) { put32(b, 37, 0x0F); }, hid::ReplayError::BadRecord},
    {"TimeAtDuration", [](Bytes& b) { put32(b, 37, 0x00030000); }, hid::ReplayError::BadRecord},
    {"TrailingBytes", [](Bytes& b) { b.push_back(0); }, hid::ReplayError::TrailingBytes},
};

class ReplayCorruptionTest : public ::testing::TestWithParam<CorruptionCase> {};

TEST_P(ReplayCorruptionTest, IsRefused)
{
    // Each row starts from a fresh 45-byte file. The first record's length is at 24, and the third
    // record's time is at 37, so 0x0F there goes before 0x10 and 0x00030000 reaches the duration,
    // both BadRecord. A 5-byte prefix of the magic is Truncated, while 6 bytes of other text are
    // BadMagic.
    Bytes file = hid::serializeRecording(sampleRecording());
    GetParam().corrupt(file);
    const hid::ReplayParseResult result = hid::parseRecording(file);
    // A refusal must leave no recording at all, not a partial one.
    EXPECT_FALSE(result.recording);
    EXPECT_EQ(result.error, GetParam().expected) << hid::describe(result.error);
}

// Rows are named by their name field, so a failure reads as, say, IsRefused/TimeGoesBack.
INSTANTIATE_TEST_SUITE_P(Files, ReplayCorruptionTest, ::testing::ValuesIn(kCorruptions),
                         [](const auto& info) { return std::string(info.param.name); });

// A path that loadRecording cannot use, built inside a fresh temporary folder, with the error and
// the text describe must give for it.
struct UnreadableCase {
    const char* name;
    std::function<std::filesystem::path(const testsupport::TempDir&)> make;
    hid::ReplayError error;
    const char* reason; // as the log and the status card give it
};
void PrintTo(const UnreadableCase& row, std::ostream* out) { *out << row.name; }

const UnreadableCase kUnreadable[] =
    {
        {"Missing", [](const testsupport::TempDir& d) { return d.path() / "absent.replay"; },
         hid::ReplayError::CannotRead, "No such file or directory"},
        {"AFolder", [](const testsupport::TempDir& d) { return d.mkdir("folder.replay"); },
         hid::ReplayError::CannotRead, "Is a directory"},
        {"UnderAFile", [](const testsupport::TempDir& d) { return d.write("plain", "") / "x.replay"; },
         hid::ReplayError::CannotRead, "Not a directory"},
        {"Locked",
         [](const testsupport::TempDir& d) {
    // The file holds only the magic, but with mode 0 opening fails first, so the error is
    // CannotRead rather than anything from parsing.
    const auto file = d.write("locked.replay", "THWKRPLY");
    ::chmod(file.c_str(), 0);
    return file;
         },
         hid::ReplayError::CannotRead, "Permission denied"},
        {"AFifo",
         [](const testsupport::TempDir& d) {
    const auto fifo = d.path() / "fifo.replay";
    ::mkfifo(fifo.c_str(), 0600); // opened, it would wait for a writer
    return fifo;
         },
         hid::ReplayError::NotARegularFile, "not a regular file"},
                     };

class ReplayUnreadableTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(ReplayUnreadableTest, GivesTheSystemsReason)
{
    testsupport::TempDir dir;
    const std::filesystem::path file = GetParam().make(dir);
    hid::ReplayParseResult result;
    {
        const testsupport::NoFileOverride asUser; // root would read a locked file anyway
        // The four CannotRead texts are the C library's messages for ENOENT, EISDIR, ENOTDIR and
        // EACCES, so describe(result) must pass the system's own reason through.
        result = hid::loadRecording(file);
    }
    EXPECT_FALSE(result.recording);
    EXPECT_EQ(result.error, GetParam().error);
    EXPECT_EQ(hid::describe(result), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Files, ReplayUnreadableTest, ::testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.name); });

// Refused by its size before a byte is read (sparse, so it costs no disk).
TEST(ReplayFileTest, AFileOverTheLimitIsTooLarge)
{
    testsupport::TempDir dir;
    const auto bytes = hid::serializeRecording(sampleRecording());
    const std::filesystem::path file = dir.write("huge.replay", std::string(bytes.begin(), bytes.end()));
    // resize_file pads with zeros, so the file is one byte over the limit while holding only 45
    // written bytes.
    std::filesystem::resize_file(file, hid::kMaxReplayFileSize + 1);
    EXPECT_EQ(hid::loadRecording(file).error, hid::ReplayError::TooLarge);
    std::filesystem::resize_file(file, hid::kMaxReplayFileSize); // at the limit it is read (and parsed)
    // At exactly the limit the file is read; the zero padding after the third record then makes it
    // TrailingBytes.
    EXPECT_EQ(hid::loadRecording(file).error, hid::ReplayError::TrailingBytes);
}

// The log and the status card give the reason in these words, so no two causes may share one.
TEST(ReplayFileTest, EveryCauseHasItsOwnReason)
{
    const hid::ReplayError errors[] = {
        hid::ReplayError::CannotRead,      hid::ReplayError::TooLarge,           hid::ReplayError::Empty,
        hid::ReplayError::BadMagic,        hid::ReplayError::UnsupportedVersion, hid::ReplayError::BadHeader,
        hid::ReplayError::Truncated,       hid::ReplayError::BadRecord,          hid::ReplayError::TrailingBytes,
        hid::ReplayError::NotARegularFile,
    };
    std::set<std::string_view> reasons;
    for (const hid::ReplayError error : errors) {
        // insert gives false in second when the text is already present, which marks two causes
        // sharing one reason.
        EXPECT_TRUE(reasons.insert(hid::describe(error)).second) << hid::describe(error);
    }
    EXPECT_EQ(hid::describe(hid::ReplayError::Empty), "file is empty");
    EXPECT_EQ(hid::describe(hid::ReplayError::TooLarge), "file is larger than 64 MiB");
}

// The knocks documented in platform/hid/replay/FORMAT.md, which other tests rely on.
TEST(ReplayFileTest, ShippedRecordingHoldsTheDocumentedKnocks)
{
    // sourceDir throws unless THWACKO_SOURCE_DIR is set and non-empty.
    const hid::ReplayParseResult result =
        hid::loadRecording(testsupport::sourceDir() / "resources/sensor/knocks.replay");
    ASSERT_TRUE(result.recording) << hid::describe(result.error);
    const hid::Recording& recording = *result.recording;
    ASSERT_EQ(recording.records.size(), 13'500u);
    EXPECT_EQ(recording.durationUs, 13'500'000u);

    std::vector<std::array<double, 3>> samples;
    for (std::size_t i = 0; i < recording.records.size(); ++i) {
        const hid::ReplayRecord& record = recording.records[i];
        // Records are exactly 1 ms apart from 0, so record i is the sample at i ms.
        ASSERT_EQ(record.timeUs, i * 1000);
        ASSERT_EQ(record.length, hid::kSensorReportLength);
        const auto bytes = recording.bytes(record);
        std::array<double, 3> g{};
        for (std::size_t axis = 0; axis < 3; ++axis) {
            std::uint32_t bits = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                // Each axis is a little-endian 32-bit value starting at report byte 6, x then y
                // then z, four bytes apiece.
                bits |= static_cast<std::uint32_t>(bytes[6 + 4 * axis + k]) << (8 * k);
            }
            // Casting to signed before dividing keeps negative readings negative: bits 0xFFFFFFFF
            // become -1 unit, not about 4.29e9.
            g[axis] = static_cast<std::int32_t>(bits) / hid::kSensorUnitsPerG;
        }
        samples.push_back(g);
    }
    // The resting reading; deviation is a sample's straight-line distance from it, in g.
    const std::array<double, 3> rest = {0.021, -0.034, 0.9992};
    const auto deviation = [&](std::size_t i) {
        return std::hypot(samples[i][0] - rest[0], samples[i][1] - rest[1], samples[i][2] - rest[2]);
    };

    // Quiet before the first knock: noise of about 1 mg per axis.
    for (std::size_t i = 0; i < 1500; ++i) {
        ASSERT_LT(deviation(i), 0.01) << "at " << i << " ms";
    }
    const struct {
        std::size_t startMs;
        double peakG;
    } knocks[] = {{1500, 0.03}, {3500, 0.12}, {5500, 0.2}, {7500, 0.3}, {9500, 0.5}, {11500, 0.8}};
    for (const auto& knock : knocks) {
        // The search runs from 500 ms before the knock to 1500 ms after it: 1000 to 2999 ms for
        // the first knock and 11000 to 12999 for the last, inside the 13,500 samples.
        std::size_t strongest = knock.startMs - 500;
        for (std::size_t i = strongest; i < knock.startMs + 1500; ++i) {
            if (deviation(i) > deviation(strongest)) {
                strongest = i;
            }
        }
        // The peak is at the start; noise may lift a neighbour of it above it.
        EXPECT_GE(strongest, knock.startMs) << "knock at " << knock.startMs << " ms";
        EXPECT_LE(strongest, knock.startMs + 3) << "knock at " << knock.startMs << " ms";
        EXPECT_NEAR(deviation(knock.startMs), knock.peakG, 0.006) << "knock at " << knock.startMs << " ms";
        // 400 ms after the knock the deviation must be back under the quiet threshold of 0.01 g.
        EXPECT_LT(deviation(knock.startMs + 400), 0.01) << "knock at " << knock.startMs << " ms has not died down";
    }
}

} // namespace
