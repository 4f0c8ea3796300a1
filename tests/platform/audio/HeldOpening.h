#pragma once
// Holds the output's device opening at its seam until the test lets it go, so that a clip can be
// sent while the opening is known to be under way. Reaches into the audio library's own header.
#include "Output.h"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace audiotest {

/// While it lives, every opening of the device waits in it until release(), then opens OpenAL's
/// device as usual.
class HeldOpening {
public:
    HeldOpening()
    {
        audio::detail::Output& out = audio::detail::output();
        std::lock_guard guard(out.mutex);
        saved = out.open;
        out.open = [this] { return open(); };
    }
    ~HeldOpening()
    {
        release();
        audio::detail::Output& out = audio::detail::output();
        std::lock_guard guard(out.mutex);
        out.open = saved;
    }
    HeldOpening(const HeldOpening&) = delete;
    HeldOpening& operator=(const HeldOpening&) = delete;

    /// How many openings have begun.
    int begun() const
    {
        std::lock_guard guard(mutex);
        return openings;
    }
    /// Lets every opening, held or still to come, go on.
    void release()
    {
        {
            std::lock_guard guard(mutex);
            released = true;
        }
        letGo.notify_all();
    }
    /// Clips waiting for the opening under way.
    static int clipsWaiting()
    {
        audio::detail::Output& out = audio::detail::output();
        std::lock_guard guard(out.mutex);
        return out.awaitingOpen;
    }

private:
    audio::detail::OpenedDevice open()
    {
        {
            std::unique_lock lock(mutex);
            ++openings;
            letGo.wait(lock, [&] { return released; });
        }
        return audio::detail::openWithOpenAl();
    }

    mutable std::mutex mutex;
    std::condition_variable letGo;
    int openings = 0;
    bool released = false;
    std::function<audio::detail::OpenedDevice()> saved;
};

} // namespace audiotest
