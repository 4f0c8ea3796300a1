#pragma once

#include "platform/hid/IioBackend.h"

#include <filesystem>
#include <string>
#include <vector>

// The record of what setting up a device's buffer changed, kept outside the process so that a
// start after a crash can put back what the crashed process left: an enabled buffer, its trigger
// and scan elements, which would otherwise read as another reader's until the next boot.
namespace hid::detail::iio {

/// `$XDG_RUNTIME_DIR/thwacko-sensor`, else `thwacko-sensor` in this user's own folder under the
/// temporary folder (where the single-instance socket goes then too). Makes nothing.
std::filesystem::path defaultJournalFolder();
/// `thwacko-sensor` in `thwacko-<uid>` of the temporary folder, the default without XDG_RUNTIME_DIR.
std::filesystem::path fallbackJournalFolder();

/// This process's record for the device in `device`: a file of its own (0600) in the journal
/// folder (0700, made when missing), rewritten whole and renamed into place before each change.
class JournalRecord {
public:
    /// An empty `journalFolder` keeps no record; `hrtimers` is where its hrtimer triggers are made.
    JournalRecord(std::filesystem::path journalFolder, std::filesystem::path device, std::filesystem::path hrtimers);
    ~JournalRecord();
    JournalRecord(const JournalRecord&) = delete;
    JournalRecord& operator=(const JournalRecord&) = delete;

    enum class Claim {
        taken,  ///< the record is this process's
        held,   ///< a living process of this user has one for the device: it owns the buffer
        unkept, ///< no record can be kept (logged once); the set-up goes on without one
    };
    Claim claim();
    /// Records, before the write, that `file` goes from `before` to `after`.
    void willSet(const std::filesystem::path& file, const std::string& before, const std::string& after);
    /// Records, before the mkdir, the hrtimer trigger folder `folder`.
    void willMake(const std::filesystem::path& folder);
    /// Deletes the record, once everything it names is put back.
    void release();

private:
    bool save(bool first);

    std::filesystem::path folder;
    std::filesystem::path device;
    std::filesystem::path hrtimers;
    int folderFd = -1;
    bool taken = false;
    std::vector<std::string> lines; // after the header
};

/// Where a record for the device in `folder` names a process of this boot that has ended, puts
/// back the values it names in reverse order (the buffer off first), removes the hrtimer it made
/// (a folder in `hrtimers`), and deletes it. A record is left alone while its process lives (this
/// one included: it owns the buffer) or another reader has the node open. A record of an earlier
/// boot, of a device whose attributes hold values it does not name (set by someone else since), or
/// one that cannot be read, is deleted and the device left alone.
void recoverLeftover(const std::filesystem::path& journalFolder, const std::filesystem::path& folder,
                     const std::filesystem::path& node, const std::filesystem::path& hrtimers,
                     const IioBackend::NodeOpener& opener, const IioBackend::WriteObserver& observer);

} // namespace hid::detail::iio
