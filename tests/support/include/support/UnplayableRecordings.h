/*
 * Builds a table of broken replay files, each paired with the text its failure is expected to
 * contain. Each case's make() creates its file, or deliberately leaves it absent, inside the given
 * TempDir and returns the path. Several cases start from goodRecording(), a small recording that
 * serializes correctly, and spoil it afterwards. The table is built once and shared by every test
 * that asks for it, but no file exists until a test calls make(), so each test gets fresh files in
 * its own folder.
 */
#pragma once

// Sensor recordings the replay backend cannot play, each with the reason it gives, for the tests
// that check what a user is told of them.

#include "platform/hid/ReplayFile.h"
#include "support/TempDir.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

/// The bytes of a short recording that plays.
inline std::string goodRecording()
{
    // A recording 10'000 µs (10 ms) long holding a single 22-byte report of zeros at time 0. That
    // is the size of a sensor report, so the serialized bytes form a complete, playable file.
    hid::Recording recording;
    recording.durationUs = 10'000;
    recording.append(0, std::vector<std::uint8_t>(22, 0));
    const auto bytes = hid::serializeRecording(recording);
    return std::string(bytes.begin(), bytes.end());
}

struct UnplayableRecording {
    const char* name;
    std::function<std::filesystem::path(const TempDir&)> make; ///< makes the file in the folder
    const char* reason;
};
// Googletest looks up this PrintTo overload, so a failing parameterized test shows the case's name
// rather than the struct's raw bytes.
inline void PrintTo(const UnplayableRecording& c, std::ostream* out) { *out << c.name; }

inline const std::vector<UnplayableRecording>& unplayableRecordings()
{
    // A function-local static: it is built on the first call, and later calls return the same
    // vector. The lambdas inside it only run when a test calls make.
    static const std::vector<UnplayableRecording> cases =
        {
            {"Missing", [](const TempDir& d) { return d.path() / "absent.replay"; }, "No such file or directory"},
            {"Unreadable",
             [](const TempDir& d) {
        // Mode 0 removes every permission bit from the file, so opening it to read fails with
        // "Permission denied".
        const auto file = d.write("locked.replay", goodRecording());
        ::chmod(file.c_str(), 0);
        return file;
             },
             "Permission denied"},
            {"AFolder", [](const TempDir& d) { return d.mkdir("folder.replay"); }, "Is a directory"},
            {"NotARecording", [](const TempDir& d) { return d.write("notes.replay", "slap, slap, slap\n"); },
             "not a replay file"},
            {"Truncated",
             [](const TempDir& d) {
        const std::string bytes = goodRecording();
        // Dropping the last five bytes of a good recording makes the file end before its content
        // does.
        return d.write("cut.replay", bytes.substr(0, bytes.size() - 5));
             },
             "file is truncated"},
                                                  {"Empty",
                                                   [](const TempDir& d) { return d.write("empty.replay", ""); },
                                                   "file is empty"},
                                                  {"TooLarge",
                                                   [](const TempDir& d) {
        const auto file = d.write("huge.replay", goodRecording());
        // 70 MiB is over the 64 MiB limit named in the expected reason.
        std::filesystem::resize_file(file, 70u * 1024u * 1024u); // sparse: no disk is spent
        return file;
                                                   },
                                                   "file is larger than 64 MiB"},
        };
    return cases;
}

} // namespace testsupport
