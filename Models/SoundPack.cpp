/*
 * Finds a sound pack's clips and hands them to the pack: bundled packs look in the bundle's Audio
 * folder under the pack's raw name, and custom packs read a folder they are given. listClips
 * applies one rule to both: keep the files in the folder whose extension is "mp3" in any case,
 * skip hidden entries and folders, and sort by normalized name. Any failure is logged through the
 * "thwacko.audio" category and leaves the pack's file list as it was. LidCreakBundledSounds finds
 * the lid's open and close clips in the same Audio tree.
 */
#include "Models/SoundPack.h"

#include "platform/foundation/Printable.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(lcSoundPack, "thwacko.audio")

struct Listing {
    // Filled only when listing succeeds; when error is set it stays empty.
    std::vector<fs::path> files;
    std::optional<std::string> error;  // the reason and the folder
    std::optional<std::string> reason; // the reason alone
};

// extension() keeps the dot, so only four-character extensions qualify; "a.MP3" and "a.Mp3" become
// ".mp3" and match, while "a.mp3.bak" has extension ".bak" and is rejected.
bool hasMp3Extension(const fs::path& entry)
{
    std::string ext = entry.extension().string();
    if (ext.size() != 4) {
        return false;
    }
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return ext == ".mp3";
}

// Names compare by code point after canonical composition, so that a decomposed and a
// precomposed spelling of the same name sort alike; raw bytes only break ties.
std::u32string sortKey(const std::string& name)
{
    // The std::string is read as UTF-8; for example "e" followed by U+0301 composes to U+00E9, the
    // same key as the precomposed spelling.
    const QList<uint> ucs4 = QString::fromStdString(name).normalized(QString::NormalizationForm_C).toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

// The clip rule: entries directly inside `folder`, hidden ones skipped, whose extension is "mp3"
// in any case, ordered by file name. A folder so named is not a clip.
Listing listClips(const fs::path& folder)
{
    Listing listing;
    std::error_code error;
    // The error_code overloads never throw: an unopenable folder sets error and skips the loop,
    // and an increment failure ends it.
    fs::directory_iterator it(folder, error);
    struct Keyed {
        std::u32string key;
        std::string name;
        fs::path path;
    };
    std::vector<Keyed> kept;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path& entry = it->path();
        std::string name = entry.filename().string();
        if (name.empty() || name.front() == '.' || !hasMp3Extension(entry)) {
            continue;
        }
        // A failed type check leaves is_directory false, so an entry whose type cannot be read is
        // kept as a clip.
        if (std::error_code kind; it->is_directory(kind)) {
            continue;
        }
        kept.push_back({sortKey(name), std::move(name), entry});
    }
    // A failure part-way through drops every name collected so far, so the caller never gets a
    // partial pack.
    if (error) {
        listing.reason = error.message();
        listing.error = error.message() + ": " + foundation::printable(folder);
        return listing;
    }
    std::sort(kept.begin(), kept.end(),
              [](const Keyed& a, const Keyed& b) { return a.key != b.key ? a.key < b.key : a.name < b.name; });
    listing.files.reserve(kept.size());
    for (Keyed& entry : kept) {
        listing.files.push_back(std::move(entry.path));
    }
    return listing;
}

void writeLine(const std::string& line) { qCWarning(lcSoundPack).noquote() << QString::fromStdString(line); }

} // namespace

// Files passed here are kept as they are; bundled packs normally fill them later through
// loadBundledFiles.
SoundPack::SoundPack(SoundPackType type, std::vector<fs::path> files)
    : type_(type)
    , mode_(playMode(type))
    , files_(std::move(files))
    , isCustom_(type == SoundPackType::custom)
{
}

void SoundPack::loadBundledFiles(const foundation::Bundle& bundle)
{
    // Custom packs have no bundled folder; their clips come only from loadCustomFiles.
    if (isCustom_) {
        return;
    }
    const std::string name(rawValue(type_));
    fs::path folder;
    // The resource lookup is tried first; the resource path joined with Audio and the name is only
    // a fallback, and neither is assumed to exist until the directory check below.
    if (auto found = bundle.urlForResource(name, "", "Audio")) {
        folder = std::move(*found);
    } else if (const auto& resources = bundle.resourcePath()) {
        folder = *resources / "Audio" / name;
    } else {
        writeLine("Bundled audio: could not locate Audio/" + name + " in " +
                  foundation::printable(bundle.bundlePath()));
        return;
    }
    std::error_code error;
    // A missing path and a failed status query both yield false and give the same log line.
    if (!fs::is_directory(folder, error)) {
        writeLine("Bundled audio: not a directory: " + foundation::printable(folder));
        return;
    }
    Listing listing = listClips(folder);
    if (listing.error) {
        writeLine("Failed to load audio files from " + name + ": " + *listing.error);
        return;
    }
    // On success the list is replaced even when empty, which clears any earlier clips.
    files_ = std::move(listing.files);
    if (files_.empty()) {
        writeLine("Bundled audio: no .mp3 files in " + foundation::printable(folder));
    }
}

// Returns the reason without the folder, for the caller to show; on failure files_ keeps its
// previous clips, and an empty folder succeeds with no clips.
std::optional<std::string> SoundPack::loadCustomFiles(const fs::path& folder)
{
    Listing listing = listClips(folder);
    if (listing.error) {
        writeLine("Failed to load custom audio files: " + *listing.error);
        return listing.reason;
    }
    files_ = std::move(listing.files);
    return std::nullopt;
}

std::optional<fs::path> LidCreakBundledSounds::url(bool opened, const foundation::Bundle& bundle)
{
    const std::string name = opened ? "open" : "close";
    if (auto found = bundle.urlForResource(name, "mp3", "Audio/lid")) {
        return found;
    }
    if (const auto& resources = bundle.resourcePath()) {
        // The fallback path is returned without checking that the file exists.
        return *resources / "Audio" / "lid" / (name + ".mp3");
    }
    return std::nullopt;
}
