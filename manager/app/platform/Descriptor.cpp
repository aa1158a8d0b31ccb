#include "Descriptor.h"
#include <cerrno>
#include <unistd.h>

namespace manager
{

void Descriptor::reset (int fd) noexcept
{
    if (descriptor >= 0)
        ::close (descriptor);

    descriptor = fd;
}

bool Descriptor::close() noexcept
{
    return descriptor < 0 || ::close (release()) == 0;
}

size_t writeAll (int fd, const void* bytes, size_t count, long long at)
{
    const auto* data = static_cast<const char*> (bytes);
    size_t done = 0;

    while (done < count)
    {
        const auto written = at < 0 ? ::write (fd, data + done, count - done)
                                    : ::pwrite (fd, data + done, count - done, (off_t) (at + (long long) done));

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            break;

        done += (size_t) written;
    }

    return done;
}

} // namespace manager
