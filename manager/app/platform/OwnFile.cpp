#include "OwnFile.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace manager
{

std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, size_t limit)
{
    return readRegularFileAt (AT_FDCWD, file.getFullPathName().toRawUTF8(), limit);
}

std::optional<juce::MemoryBlock> readRegularFileAt (int folder, const char* name, size_t limit)
{
    // Not following a link, and not waiting for a writer should this be a FIFO after all.
    const Descriptor fd (::openat (folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};

    if (! fd.isOpen() || ::fstat (fd.get(), &info) != 0 || ! S_ISREG (info.st_mode) || (juce::uint64) info.st_size > limit)
        return std::nullopt;

    // The stated size is not trusted: some file systems state 0 and then produce more.
    juce::MemoryBlock bytes (limit + 1);
    size_t got = 0;
    ssize_t count = 0;

    while (got <= limit && (count = ::read (fd.get(), static_cast<char*> (bytes.getData()) + got, limit + 1 - got)) > 0)
        got += (size_t) count;

    if (count < 0 || got > limit)
        return std::nullopt;

    bytes.setSize (got);
    return bytes;
}

namespace
{
/** A regular file of its own at `file`'s name, opened for writing: fresh, or an existing one to
    append to; `size` gets its size. */
Descriptor openOwnForWriting (const juce::File& file, bool append, juce::int64& size)
{
    const auto flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : O_CREAT | O_EXCL);
    int opened;

    do
        opened = ::open (file.getFullPathName().toRawUTF8(), flags, 0644);
    while (opened < 0 && errno == EINTR);

    Descriptor fd (opened);
    struct stat info {};

    if (fd.isOpen() && (::fstat (fd.get(), &info) != 0 || ! S_ISREG (info.st_mode)))
        fd.reset();

    size = fd.isOpen() ? (juce::int64) info.st_size : 0;
    return fd;
}
} // namespace

OwnFileWriter::OwnFileWriter (const juce::File& file, bool append)
{
    fd = openOwnForWriting (file, append, written);
}

bool OwnFileWriter::write (const void* data, size_t size)
{
    if (! wasOk())
        return false;

    const auto done = writeAll (fd.get(), data, size);
    written += (juce::int64) done;
    ok = done == size;
    return wasOk();
}

PositionalWriter::PositionalWriter (const juce::File& file)
{
    juce::int64 size = 0;
    fd = openOwnForWriting (file, false, size);
}

bool PositionalWriter::writeAt (juce::int64 offset, const void* data, size_t size)
{
    if (! wasOk())
        return false;

    if (writeAll (fd.get(), data, size, offset) != size)
        ok = false;

    return wasOk();
}

} // namespace manager
