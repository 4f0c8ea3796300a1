#pragma once

#include "platform/audio/AudioPlayer.h"

#include <AL/al.h>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace audio {

/// A whole decoded clip in an OpenAL buffer; deleted when the cache and the last player let go.
struct AudioPlayer::Sound {
    ALuint buffer = 0;
    std::size_t bytes = 0;
    ~Sound();
};

namespace detail {

struct FileKey {
    std::string path;
    off_t size = 0;
    std::int64_t modified = 0; // ns

    bool operator==(const FileKey&) const = default;
};

class SoundCache {
public:
    std::shared_ptr<AudioPlayer::Sound> find(const FileKey& key)
    {
        std::lock_guard guard(mutex);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->key == key) {
                entries.splice(entries.begin(), entries, it);
                return it->sound;
            }
        }
        return nullptr;
    }

    void insert(const FileKey& key, std::shared_ptr<AudioPlayer::Sound> sound);

private:
    struct Entry {
        FileKey key;
        std::shared_ptr<AudioPlayer::Sound> sound;
    };
    std::mutex mutex;
    std::list<Entry> entries; // most recently used first
    std::size_t bytes = 0;
};

SoundCache& cache();

} // namespace detail

} // namespace audio
