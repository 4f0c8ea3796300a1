/*
 * Tests for SoundPack and the lid creak sounds. They cover what each pack type sets at
 * construction and the clip rule both loaders share: entries ending in .mp3 in any letter case,
 * not hidden and not folders, in byte order after canonical composition. They also check the one
 * log line written for each way the bundled loader can fail, and that an unreadable custom folder
 * keeps the previous files and returns the reason. The last tests check the lid sound URLs built
 * under the resource folder. Each test captures the "thwacko." log categories to prove which cases
 * stay silent.
 */
#include "Models/SoundPack.h"

#include "support/LogCapture.h"
#include "support/NoFileOverride.h"
#include "support/TempDir.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// File names only, so expectations do not depend on the temporary folder's path.
std::vector<std::string> names(const std::vector<fs::path>& files)
{
    std::vector<std::string> result;
    for (const fs::path& file : files) {
        result.push_back(file.filename().string());
    }
    return result;
}

/// The captured log, one "category: message" line each.
std::string logged(const testsupport::LogCapture& log)
{
    std::string text;
    for (const std::string& line : log.lines()) {
        text += line + "\n";
    }
    return text;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that contains `from` cannot be
    // matched again and loop forever.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

struct InitRow {
    SoundPackType type;
    PlayMode mode;
    bool isCustom;
};
// gtest uses this PrintTo to name a failing parameter by its pack type instead of dumping raw
// bytes.
void PrintTo(const InitRow& row, std::ostream* os) { *os << rawValue(row.type); }

class SoundPackInit : public ::testing::TestWithParam<InitRow> {};

TEST_P(SoundPackInit, TakesModeAndCustomFromTheType)
{
    const SoundPack pack(GetParam().type);
    EXPECT_EQ(pack.type(), GetParam().type);
    EXPECT_EQ(pack.mode(), GetParam().mode);
    EXPECT_EQ(pack.isCustom(), GetParam().isCustom);
    EXPECT_TRUE(pack.files().empty());
}

// Only the custom type is custom; pain and halo play at random, while sexy and lizard escalate.
// The custom type also plays at random.
INSTANTIATE_TEST_SUITE_P(All, SoundPackInit,
                         ::testing::Values(InitRow{SoundPackType::pain, PlayMode::random, false},
                                           InitRow{SoundPackType::sexy, PlayMode::escalation, false},
                                           InitRow{SoundPackType::halo, PlayMode::random, false},
                                           InitRow{SoundPackType::lizard, PlayMode::escalation, false},
                                           InitRow{SoundPackType::custom, PlayMode::random, true}),
                         [](const auto& info) { return std::string(rawValue(info.param.type)); });

// Both loaders apply the same clip rule to a folder's entries.
enum class Loader { bundled, custom };

void PrintTo(Loader loader, std::ostream* os) { *os << (loader == Loader::bundled ? "bundled" : "custom"); }

class SoundPackClipRule : public ::testing::TestWithParam<Loader> {};

TEST_P(SoundPackClipRule, KeepsMp3EntriesInCodePointOrder)
{
    TempDir dir;
    const fs::path folder = dir.mkdir("res/Audio/pain");
    // Rejected on purpose: "clip.mp3.bak" (wrong last extension), "mp3" (no extension),
    // ".hidden.mp3" (hidden) and "notes.txt". "Clip.MP3" and "clip.Mp3" show the extension test
    // ignores case.
    for (const char* name : {"Clip.MP3", "clip.Mp3", "clip.mp3.bak", "mp3", ".hidden.mp3", "Z.mp3", "a.mp3", "10.mp3",
                             "9.mp3", "notes.txt", "f.mp3",
                             "\xC3\xA9"
                             "a.mp3",
                             "e\xCC\x81z.mp3"}) {
        dir.write(folder / name, "x");
    }
    dir.write(folder / "more.mp3" / "inner.mp3", "x"); // a folder is not a clip, nor is what it holds
    // A symbolic link named like a clip that points to a folder must be skipped, and the clip
    // inside that folder must not be reached.
    fs::create_directory_symlink(folder / "sub", folder / "linked.mp3");
    dir.write(folder / "sub" / "deep.mp3", "x");

    SoundPack pack(GetParam() == Loader::bundled ? SoundPackType::pain : SoundPackType::custom);
    const testsupport::LogCapture log("thwacko.");
    if (GetParam() == Loader::bundled) {
        pack.loadBundledFiles(foundation::Bundle(dir.path() / "res", "/some/app"));
    } else {
        pack.loadCustomFiles(folder);
    }
    // A folder with clips in it is loaded without any log line.
    EXPECT_EQ(logged(log), "");

    // Byte order after canonical composition: the decomposed "e + U+0301" sorts as U+00E9, after "f".
    EXPECT_EQ(names(pack.files()),
              (std::vector<std::string>{"10.mp3", "9.mp3", "Clip.MP3", "Z.mp3", "a.mp3", "clip.Mp3", "f.mp3",
                                        "\xC3\xA9"
                                        "a.mp3",
                                        "e\xCC\x81z.mp3"}));
    // Files are kept as full paths in the scanned folder, never in a subfolder.
    for (const fs::path& file : pack.files()) {
        EXPECT_EQ(file.parent_path(), folder);
    }
}

INSTANTIATE_TEST_SUITE_P(All, SoundPackClipRule, ::testing::Values(Loader::bundled, Loader::custom),
                         [](const auto& info) { return info.param == Loader::bundled ? "Bundled" : "Custom"; });

struct BundledCase {
    const char* name;
    bool hasResources;
    std::function<void(const TempDir&)> prepare; // resources are at <dir>/res
    const char* line;                            // {res} stands for the resource folder
};
void PrintTo(const BundledCase& c, std::ostream* os) { *os << c.name; }

class SoundPackBundledFailure : public ::testing::TestWithParam<BundledCase> {};

TEST_P(SoundPackBundledFailure, WritesOneLineAndLeavesNoFiles)
{
    const BundledCase& c = GetParam();
    TempDir dir;
    dir.mkdir("res");
    c.prepare(dir);
    // Without resources the Bundle has no resource folder, so the loader can only report the
    // application path.
    const foundation::Bundle bundle(c.hasResources ? std::optional<fs::path>(dir.path() / "res") : std::nullopt,
                                    "/some/app");
    SoundPack pack(SoundPackType::pain);
    const testsupport::LogCapture log("thwacko.");
    pack.loadBundledFiles(bundle);
    // Each case expects exactly one log line, with the real temporary path put in for {res}.
    EXPECT_EQ(logged(log), "thwacko.audio: " + replaceAll(c.line, "{res}", (dir.path() / "res").string()));
    EXPECT_TRUE(pack.files().empty());
}

// A missing folder and a plain file in its place give the same message. A folder holding only a
// .wav and a hidden .mp3 counts as having no .mp3 files, just like an empty one.
const BundledCase bundledCases[] =
    {
        {"NoResourceFolder", false, [](const TempDir&) {}, "Bundled audio: could not locate Audio/pain in /some/app\n"},
        {"FolderMissing", true, [](const TempDir& d) { d.mkdir("res/Audio/halo"); },
         "Bundled audio: not a directory: {res}/Audio/pain\n"},
        {"FolderIsAFile", true, [](const TempDir& d) { d.write("res/Audio/pain", "x"); },
         "Bundled audio: not a directory: {res}/Audio/pain\n"},
        {"FolderEmpty", true, [](const TempDir& d) { d.mkdir("res/Audio/pain"); },
         "Bundled audio: no .mp3 files in {res}/Audio/pain\n"},
        {"FolderWithoutClips", true,
         [](const TempDir& d) {
    d.write("res/Audio/pain/a.wav", "x");
    d.write("res/Audio/pain/.b.mp3", "x");
         },
         "Bundled audio: no .mp3 files in {res}/Audio/pain\n"},
};

INSTANTIATE_TEST_SUITE_P(All, SoundPackBundledFailure, ::testing::ValuesIn(bundledCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SoundPack, BundledLoaderIgnoresTheCustomPack)
{
    TempDir dir;
    // A custom pack asks the bundled loader for nothing, even when a matching Audio/custom folder
    // exists.
    dir.write("res/Audio/custom/a.mp3", "x");
    SoundPack pack(SoundPackType::custom);
    const testsupport::LogCapture log("thwacko.");
    pack.loadBundledFiles(foundation::Bundle(dir.path() / "res", "/some/app"));
    EXPECT_EQ(logged(log), "");
    EXPECT_TRUE(pack.files().empty());
}

TEST(SoundPack, CustomFolderWithoutClipsIsEmptyAndSilent)
{
    TempDir dir;
    dir.write("clips/readme.txt", "x");
    // The pack starts with a stale file; a readable folder without clips replaces that list with
    // an empty one and logs nothing.
    SoundPack pack(SoundPackType::custom, {"/old/a.mp3"});
    const testsupport::LogCapture log("thwacko.");
    pack.loadCustomFiles(dir.path() / "clips");
    EXPECT_EQ(logged(log), "");
    EXPECT_TRUE(pack.files().empty());
}

TEST(SoundPack, ACustomFolderThatCannotBeReadWritesOneLineKeepsTheFilesAndTellsWhy)
{
    struct Case {
        const char* name;
        void (*spoil)(const fs::path& folder);
        const char* reason;
    };
    // The reasons are the system's error texts for ENOENT and EACCES. A folder that is write-only
    // for its owner cannot be listed.
    const Case cases[] = {
        {"deleted", [](const fs::path& folder) { fs::remove_all(folder); }, "No such file or directory"},
        {"not readable", [](const fs::path& folder) { fs::permissions(folder, fs::perms::owner_write); },
         "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir.write("clips/a.mp3", "x").parent_path();
        c.spoil(folder);
        SoundPack pack(SoundPackType::custom, {"/old/a.mp3"});
        const testsupport::LogCapture log("thwacko.");
        std::optional<std::string> reason;
        {
            const testsupport::NoFileOverride asUser; // root would read the folder anyway
            reason = pack.loadCustomFiles(folder);
        }
        const std::string out = logged(log);
        EXPECT_EQ(reason, std::optional<std::string>(c.reason));
        EXPECT_EQ(out, "thwacko.audio: Failed to load custom audio files: " + std::string(c.reason) + ": " +
                           folder.string() + "\n");
        // A failed load leaves the earlier file list in place, unlike the readable but empty
        // folder above.
        EXPECT_EQ(pack.files(), (std::vector<fs::path>{"/old/a.mp3"}));
        std::error_code ignored; // a deleted folder has none to give back
        // Permissions are given back so TempDir can remove the folder. The error code is passed so
        // that a failed call does not throw.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
    }
}

struct LidCase {
    const char* name;
    bool opened;
    bool fileExists;
    const char* expected; // below the resource folder
};
void PrintTo(const LidCase& c, std::ostream* os) { *os << c.name; }

class LidCreakUrl : public ::testing::TestWithParam<LidCase> {};

// The URL is built even when the file is missing, so the caller must handle the case where the
// sound is absent.
TEST_P(LidCreakUrl, PointsBelowAudioLidWhetherOrNotTheFileExists)
{
    const LidCase& c = GetParam();
    TempDir dir;
    dir.mkdir("res");
    if (c.fileExists) {
        dir.write(fs::path("res") / c.expected, "x");
    }
    const foundation::Bundle bundle(dir.path() / "res", "/some/app");
    EXPECT_EQ(LidCreakBundledSounds::url(c.opened, bundle), dir.path() / "res" / c.expected);
}

INSTANTIATE_TEST_SUITE_P(All, LidCreakUrl,
                         ::testing::Values(LidCase{"OpenPresent", true, true, "Audio/lid/open.mp3"},
                                           LidCase{"OpenMissing", true, false, "Audio/lid/open.mp3"},
                                           LidCase{"ClosePresent", false, true, "Audio/lid/close.mp3"},
                                           LidCase{"CloseMissing", false, false, "Audio/lid/close.mp3"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LidCreakBundledSounds, NoResourceFolderGivesNoUrl)
{
    // With no resource folder there is nothing to build a URL under, for either lid direction.
    const foundation::Bundle bundle(std::nullopt, "/some/app");
    EXPECT_EQ(LidCreakBundledSounds::url(true, bundle), std::nullopt);
    EXPECT_EQ(LidCreakBundledSounds::url(false, bundle), std::nullopt);
}

} // namespace
