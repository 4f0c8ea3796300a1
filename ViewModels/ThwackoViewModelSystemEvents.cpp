// The view model's answers to the system-event monitors: their logs and their sounds.
#include "ViewModels/PublishedWrites.h"
#include "ViewModels/ThwackoViewModel.h"

#include "Services/Analytics.h"
#include "platform/foundation/Printable.h"

#include <QLoggingCategory>

#include <random>

// The system events as they are logged, for a user in a terminal.
Q_LOGGING_CATEGORY(lcEvents, "thwacko.events", QtInfoMsg)

namespace {

// Minimum seconds between two power sounds, measured by playPowerEventSoundIfEnabled on the
// monotonic clock; the amplitude is what playClip gets for them.
constexpr double kPowerSoundSpacing = 1.25;
constexpr double kPowerSoundAmplitude = 0.28;
// Lid creaks may follow each other much sooner than power sounds: 0.35 s against 1.25 s.
constexpr double kLidCreakSpacing = 0.35;
constexpr double kLidCreakAmplitude = 0.32;

} // namespace

// System events.

void ThwackoViewModel::appendUSBVolumeEvent(const VolumeMountEvent& event)
{
    // With monitoring off the event is dropped entirely: it is not logged, printed or tracked.
    if (!state.usbVolumeMonitoring) {
        return;
    }
    insertAtHead(state.usbVolumeEvents, event);
    // Names and paths go through printable so that each event stays on one terminal line.
    qCInfo(lcEvents, "volume %s: %s at %s (%s, %s)", event.mounted() ? "mounted" : "unmounted",
           foundation::printable(event.volumeName()).c_str(), foundation::printable(event.path()).c_str(),
           event.isRemovable() ? "removable" : "not removable", event.isEjectable() ? "ejectable" : "not ejectable");
    Analytics::track(
        "usb_volume_event",
        {{"mounted", event.mounted()}, {"removable", event.isRemovable()}, {"ejectable", event.isEjectable()}});
}

void ThwackoViewModel::appendPowerSourceEvents(const std::vector<PowerSourceEvent>& events)
{
    if (!state.powerMonitoring) {
        return;
    }
    bool shouldPlay = false;
    // Each event goes to the head in turn, so the batch ends up reversed at the top: events A then
    // B leave the log as B, A, then the older entries.
    for (const auto& event : events) {
        change(state.powerSourceEvents, [&](auto& log) { log.insert(log.begin(), event); });
        if (event.detail()) {
            qCInfo(lcEvents, "power: %s (%s)", event.title().c_str(), event.detail()->c_str());
        } else {
            qCInfo(lcEvents, "power: %s", event.title().c_str());
        }
        // Once any event in the batch qualifies, later ones are not checked, so one batch plays at
        // most one sound.
        if (!shouldPlay) {
            shouldPlay = shouldPlaySoundForPowerEvent(event.title());
        }
    }
    // Trimming once, after the whole batch, keeps only the logLimit newest entries: with a limit
    // of 3 and 5 entries, indexes 3 and 4 (the oldest) are erased.
    if (state.powerSourceEvents.size() > logLimit) {
        change(state.powerSourceEvents, [](auto& log) { log.erase(log.begin() + logLimit, log.end()); });
    }
    if (shouldPlay) {
        playPowerEventSoundIfEnabled();
    }
    // Analytics come last, one record per event, after the log and the sound have been handled.
    for (const auto& event : events) {
        Analytics::track("power_source_event", {{"title", event.title()}, {"has_detail", event.detail().has_value()}});
    }
}

bool ThwackoViewModel::shouldPlaySoundForPowerEvent(const std::string& title)
{
    // Adapter titles match by prefix, so any text after it still counts; the other two titles must
    // match exactly.
    return title.starts_with("Adapter connected") || title == "Charging" || title == "On battery power";
}

void ThwackoViewModel::playPowerEventSoundIfEnabled()
{
    if (!state.powerEventSounds) {
        return;
    }
    const foundation::MonotonicTime now = clock.monotonicNow();
    // The first sound always passes because lastPowerSoundAt starts empty; after one at t=10.0, a
    // call at t=11.0 is silent (1.0 < 1.25) and one at t=11.3 plays.
    if (lastPowerSoundAt && foundation::secondsBetween(*lastPowerSoundAt, now) < kPowerSoundSpacing) {
        return;
    }
    // The timestamp is stored before the pack is loaded, so a call that finds no pack still starts
    // a new spacing window.
    lastPowerSoundAt = now;
    const auto pack = makeLoadedPackForCurrentMode(); // never an empty one
    if (!pack) {
        return;
    }
    // Seeded once per thread from random_device; later calls keep drawing from the same generator.
    static thread_local std::mt19937 random{std::random_device{}()};
    // Picks uniformly among all the pack's files, both ends included.
    std::uniform_int_distribution<std::size_t> pick(0, pack->files().size() - 1);
    playClip(pack->files()[pick(random)], kPowerSoundAmplitude);
}

void ThwackoViewModel::handleLidTransition(LidClamshellMonitor::LidTransition transition)
{
    if (!state.lidCreakMonitoring) {
        return;
    }
    // Any transition other than opened counts as closed.
    const bool opened = transition == LidClamshellMonitor::LidTransition::opened;
    // The log entry carries wall-clock time, while the sound spacing uses the monotonic clock.
    insertAtHead(state.lidCreakEvents, LidCreakEvent(clock.now(), opened));
    qCInfo(lcEvents, "lid %s", opened ? "opened" : "closed");
    // The log and analytics depend on the monitoring switch alone; the sound also needs its own
    // switch.
    if (state.lidCreakSounds) {
        playLidCreakSound(opened);
    }
    Analytics::track("lid_creak_event", {{"opened", opened}});
}

void ThwackoViewModel::playLidCreakSound(bool opened)
{
    const foundation::MonotonicTime now = clock.monotonicNow();
    if (lastLidCreakSoundAt && foundation::secondsBetween(*lastLidCreakSoundAt, now) < kLidCreakSpacing) {
        return;
    }
    // As with power sounds, the window restarts even when no bundled clip is found.
    lastLidCreakSoundAt = now;
    const auto url = LidCreakBundledSounds::url(opened, bundle);
    if (!url) {
        return;
    }
    playClip(*url, kLidCreakAmplitude);
}

void ThwackoViewModel::clearLog()
{
    // Clears the slap log, not any of the system-event logs below.
    change(state.slapEvents, [](auto& log) { log.clear(); });
}

void ThwackoViewModel::clearUSBVolumeLog()
{
    change(state.usbVolumeEvents, [](auto& log) { log.clear(); });
}

void ThwackoViewModel::clearPowerSourceLog()
{
    change(state.powerSourceEvents, [](auto& log) { log.clear(); });
}

void ThwackoViewModel::clearLidCreakLog()
{
    change(state.lidCreakEvents, [](auto& log) { log.clear(); });
}
