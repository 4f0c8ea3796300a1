#include "MonitorRecorder.h"

#include "SoundServer.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <pipewire/pipewire.h>
#include <pthread.h>
#include <sched.h>
#include <spa/param/audio/format-utils.h>

namespace soundserver {

namespace {

// A sound follows at least this much silence; the graph stood still for at least this long.
constexpr long kSilenceFrames = kMonitorRate / 50;
constexpr std::int64_t kGapNs = 20'000'000;
constexpr std::size_t kCapacity = 1 << 16;
constexpr int kRealTimePriority = 80; // PipeWire's data threads run at 88

/// Stamps written by the graph's thread, read once it has stopped.
struct Stamps {
    std::vector<std::int64_t> at = std::vector<std::int64_t>(kCapacity);
    std::atomic<std::size_t> count{0};

    void push(std::int64_t ns)
    {
        const std::size_t n = count.load(std::memory_order_relaxed);
        if (n < at.size()) {
            at[n] = ns;
            count.store(n + 1, std::memory_order_release);
        }
    }
    std::vector<MonitorRecorder::TimePoint> read() const
    {
        std::vector<MonitorRecorder::TimePoint> points;
        const std::size_t n = count.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < n; ++i) {
            points.emplace_back(std::chrono::nanoseconds(at[i]));
        }
        return points;
    }
};

} // namespace

struct MonitorRecorder::Impl {
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    pw_stream_events events{};
    bool linked = false;
    bool failed = false;
    std::string error;
    // Touched only by the graph's thread while recording.
    long silent = kMonitorRate;
    std::int64_t lastCycle = 0;   // when the last cycle began
    std::int64_t lastCycleNs = 0; // and how long it was
    Stamps onsets, starts;
    std::atomic<bool> scheduled{false}, realTime{false};

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto* self = static_cast<Impl*>(data);
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
            self->linked = true;
        } else if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
            self->failed = true;
            self->error = error != nullptr ? error : "the stream was disconnected";
        }
        pw_thread_loop_signal(self->loop, false);
    }

    // In the graph's cycle: the buffer holds what the sink played in this cycle, which began at
    // the clock's `now`.
    static void onProcess(void* data)
    {
        auto* self = static_cast<Impl*>(data);
        if (!self->scheduled.exchange(true)) {
            // A recorder that runs late loses the cycles the graph ran meanwhile, and with them the
            // first samples of a clip: it runs just below the server's own real-time threads.
            const sched_param priority{kRealTimePriority};
            self->realTime = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority) == 0;
        }
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (buffer == nullptr) {
            return;
        }
        pw_time time{};
        pw_stream_get_time_n(self->stream, &time, sizeof time);
        const spa_data& d = buffer->buffer->datas[0];
        const std::size_t count = d.data != nullptr && d.chunk != nullptr ? d.chunk->size / sizeof(float) : 0;
        if (self->lastCycle != 0 && time.now - self->lastCycle - self->lastCycleNs >= kGapNs) {
            self->starts.push(time.now);
        }
        self->lastCycle = time.now;
        self->lastCycleNs = std::int64_t(count) * 1'000'000'000 / kMonitorRate;
        if (count > 0) {
            const auto* samples = reinterpret_cast<const float*>(static_cast<const char*>(d.data) + d.chunk->offset);
            for (std::size_t i = 0; i < count; ++i) {
                if (std::abs(samples[i]) < kMonitorOnsetLevel) {
                    ++self->silent;
                    continue;
                }
                if (self->silent >= kSilenceFrames) {
                    self->onsets.push(time.now + std::int64_t(i) * 1'000'000'000 / kMonitorRate);
                }
                self->silent = 0;
            }
        }
        pw_stream_queue_buffer(self->stream, buffer);
    }
};

MonitorRecorder::MonitorRecorder(const std::string& sink)
    : impl_(std::make_unique<Impl>())
{
    pw_init(nullptr, nullptr);
    Impl& d = *impl_;
    d.loop = pw_thread_loop_new("monitor-recorder", nullptr);
    if (d.loop == nullptr || pw_thread_loop_start(d.loop) != 0) {
        fail("cannot start PipeWire's loop for the monitor recorder");
    }
    pw_thread_loop_lock(d.loop);
    // Passive: the recorder neither keeps the sink running nor sets the graph's cycle (it asks for
    // the server's default, longer than the application's).
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Production",
        PW_KEY_TARGET_OBJECT, sink.c_str(), PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_NODE_PASSIVE, "true",
        PW_KEY_NODE_LATENCY, "1024/48000", PW_KEY_NODE_NAME, "bench-monitor-recorder", nullptr);
    d.events.version = PW_VERSION_STREAM_EVENTS;
    d.events.state_changed = &Impl::onStateChanged;
    d.events.process = &Impl::onProcess;
    d.stream = pw_stream_new_simple(pw_thread_loop_get_loop(d.loop), "bench monitor", props, &d.events, &d);
    if (d.stream == nullptr) {
        pw_thread_loop_unlock(d.loop);
        fail("cannot make the monitor recorder's stream");
    }
    // The monitor, averaged to one channel of floats at the sink's rate.
    std::uint8_t podBuffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kMonitorRate;
    info.channels = 1;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const int connected =
        pw_stream_connect(d.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                       PW_STREAM_FLAG_RT_PROCESS),
                          params, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (connected == 0 && !d.linked && !d.failed && std::chrono::steady_clock::now() < deadline) {
        pw_thread_loop_timed_wait(d.loop, 1);
    }
    const bool linked = d.linked;
    const std::string why = connected != 0 ? "cannot connect it" : d.failed ? d.error : "it was not linked in 10 s";
    pw_thread_loop_unlock(d.loop);
    if (!linked) {
        fail("cannot record the monitor of " + sink + ": " + why);
    }
}

MonitorRecorder::~MonitorRecorder()
{
    stop();
    if (impl_->loop != nullptr) {
        pw_thread_loop_destroy(impl_->loop);
    }
    pw_deinit();
}

void MonitorRecorder::stop()
{
    Impl& d = *impl_;
    if (d.loop == nullptr) {
        return;
    }
    pw_thread_loop_lock(d.loop);
    if (d.stream != nullptr) {
        pw_stream_destroy(d.stream);
        d.stream = nullptr;
    }
    pw_thread_loop_unlock(d.loop);
    pw_thread_loop_stop(d.loop);
}

std::vector<MonitorRecorder::TimePoint> MonitorRecorder::onsets() const { return impl_->onsets.read(); }

std::vector<MonitorRecorder::TimePoint> MonitorRecorder::graphStarts() const { return impl_->starts.read(); }

bool MonitorRecorder::realTime() const { return impl_->realTime; }

} // namespace soundserver
