#pragma once
// The null sink's monitor, recorded by a passive PipeWire stream whose process callback runs in the
// graph's cycle, so that every sound is stamped with the graph's own clock: the moment the server
// mixed its first sample to the sink, not when a recorder process got round to reading it.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace soundserver {

class MonitorRecorder {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    /// Starts recording the monitor of `sink` (a node name) in the PipeWire that XDG_RUNTIME_DIR
    /// points at; returns once the stream is linked. Exits the process with a message if it cannot.
    explicit MonitorRecorder(const std::string& sink);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    /// Stops recording; onsets() and graphStarts() are complete from then on.
    void stop();
    /// When each sound (at least 20 ms of silence before it) reached the sink, on the steady clock.
    std::vector<TimePoint> onsets() const;
    /// When the graph ran its first cycle after standing still for 20 ms or more past the end of
    /// its last one: an idle or suspended sink started again, or the graph stalled.
    std::vector<TimePoint> graphStarts() const;
    /// Whether the recorder ran at a real-time priority (SCHED_FIFO; it needs the privilege).
    bool realTime() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace soundserver
