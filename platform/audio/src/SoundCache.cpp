#include "SoundCache.h"

#include "Output.h"

#include <iterator>

namespace audio {

namespace {

// Decoded clips kept for later plays (in OpenAL's buffers), least recently used dropped first.
constexpr std::size_t kCacheBytes = 8u << 20;

} // namespace

AudioPlayer::Sound::~Sound()
{
    detail::Output& out = detail::output();
    std::lock_guard guard(out.mutex);
    if (out.context != nullptr && buffer != 0) {
        alDeleteBuffers(1, &buffer);
        alGetError();
    }
}

namespace detail {

void SoundCache::insert(const FileKey& key, std::shared_ptr<AudioPlayer::Sound> sound)
{
    std::list<Entry> dropped; // released after the lock: a sound's release takes the output's lock
    {
        std::lock_guard guard(mutex);
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->key.path == key.path) { // an older version of the file
                bytes -= it->sound->bytes;
                auto next = std::next(it);
                dropped.splice(dropped.end(), entries, it);
                it = next;
            } else {
                ++it;
            }
        }
        bytes += sound->bytes;
        entries.push_front({key, std::move(sound)});
        while (bytes > kCacheBytes && entries.size() > 1) {
            bytes -= entries.back().sound->bytes;
            dropped.splice(dropped.end(), entries, std::prev(entries.end()));
        }
    }
}

SoundCache& cache()
{
    static SoundCache* shared = new SoundCache;
    return *shared;
}

} // namespace detail

} // namespace audio
