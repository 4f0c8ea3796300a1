#pragma once
// A real-time thread that asks to wake every millisecond and notes each time it woke 5 ms or more
// late. Nothing else on an idle machine keeps a real-time thread waiting that long: on a VM these
// are the moments the host stopped every vCPU at once, which hold up every thread of the guest,
// the sound server's real-time ones included, and so any slap in flight.
#include <atomic>
#include <chrono>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <time.h>
#include <vector>

namespace soundserver {

class StallProbe {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Stall {
        TimePoint from, to; // when the probe was due, and when it woke
    };

    StallProbe()
        : thread_([this] { run(); })
    {
    }
    ~StallProbe() { finish(); }
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;

    /// Stops the probe; the stalls it saw.
    std::vector<Stall> finish()
    {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        std::lock_guard guard(lock_);
        return stalls_;
    }
    /// Whether it ran at a real-time priority (SCHED_FIFO; it needs the privilege). Without it, its
    /// own waits for a CPU count as stalls too.
    bool realTime() const { return realTime_; }

private:
    static constexpr auto kPeriod = std::chrono::milliseconds(1);
    static constexpr auto kLate = std::chrono::milliseconds(5);
    static constexpr int kPriority = 85; // below PipeWire's data threads (88), above the recorder

    static TimePoint now() { return std::chrono::steady_clock::now(); }

    void run()
    {
        const sched_param priority{kPriority};
        realTime_ = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority) == 0;
        TimePoint due = now();
        while (!stopping_) {
            due += kPeriod;
            const auto since = due.time_since_epoch();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
            const timespec at{static_cast<time_t>(seconds.count()),
                              static_cast<long>(std::chrono::nanoseconds(since - seconds).count())};
            // steady_clock is CLOCK_MONOTONIC.
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
            const TimePoint woke = now();
            if (woke - due >= kLate) {
                std::lock_guard guard(lock_);
                stalls_.push_back({due, woke});
                due = woke; // the wake-ups missed meanwhile are one stall, not many
            }
        }
    }

    std::atomic<bool> stopping_{false};
    std::atomic<bool> realTime_{false};
    std::mutex lock_;
    std::vector<Stall> stalls_;
    std::thread thread_;
};

} // namespace soundserver
