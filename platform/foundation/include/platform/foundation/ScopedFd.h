#pragma once

#include <unistd.h>

namespace foundation {

/// Closes a file descriptor at the end of a scope; a negative one (a failed open) is none.
class ScopedFd {
public:
    explicit ScopedFd(int fd)
        : fd(fd)
    {
    }
    ~ScopedFd()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;

    int get() const { return fd; }

private:
    int fd;
};

} // namespace foundation
