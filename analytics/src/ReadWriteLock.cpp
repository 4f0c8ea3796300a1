/*
 * Wraps a POSIX read-write lock that prefers writers, so a waiting writer holds off new readers.
 * Shared access runs a closure under the read lock. Exclusive access is the scoped Exclusive
 * object, which holds the write lock from construction to destruction. Any failure to initialise
 * or take the lock is logged as critical, with the lock's label and the error code, and then
 * aborts the process.
 */
#include "analytics/ReadWriteLock.h"

#include "platform/foundation/Log.h"

#include <cstdlib>
#include <string>

namespace tally {

namespace {

[[noreturn]] void fail(const std::string& label, const char* what, int code)
{
    foundation::log::write(foundation::log::Level::Critical, "analytics",
                           "ReadWriteLock " + label + ": " + what + " failed (" + std::to_string(code) + ")");
    std::abort();
}

} // namespace

ReadWriteLock::ReadWriteLock(std::string label)
    : name(std::move(label))
{
    // The attributes are needed only for init and are destroyed right after it, whatever init
    // returned.
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    // glibc's default (and std::shared_mutex) lets new readers overtake a waiting writer.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    const int code = pthread_rwlock_init(&rwlock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
    if (code != 0) {
        fail(name, "init", code);
    }
}

ReadWriteLock::~ReadWriteLock() { pthread_rwlock_destroy(&rwlock); }

void ReadWriteLock::read(const std::function<void()>& closure)
{
    if (const int code = pthread_rwlock_rdlock(&rwlock); code != 0) {
        fail(name, "read lock", code);
    }
    struct Unlock {
        pthread_rwlock_t* lock;
        // Unlocks when read returns, and also when the closure throws.
        ~Unlock() { pthread_rwlock_unlock(lock); }
    } unlock{&rwlock};
    closure();
}

ReadWriteLock::Exclusive::Exclusive(ReadWriteLock& lock)
    : lock(lock)
{
    if (const int code = pthread_rwlock_wrlock(&lock.rwlock); code != 0) {
        fail(lock.name, "write lock", code);
    }
}

ReadWriteLock::Exclusive::~Exclusive() { pthread_rwlock_unlock(&lock.rwlock); }

} // namespace tally
