#include "FileTree.h"
#include "Descriptor.h"
#include "TreeListing.h"
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

// POSIX calls only, the same on both systems. JUCE's own folder copy ignores write errors,
// drops permission bits and turns links into folders, which breaks a bundle.

namespace manager
{

namespace
{
constexpr size_t blockSize = 1 << 16;
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool copyEntry (int fromFolder, const char* name, int toFolder, const char* newName, int depth);

timespec modifiedTime (const struct stat& info)
{
   #if defined (__APPLE__)
    return info.st_mtimespec;
   #else
    return info.st_mtim;
   #endif
}

bool pump (int in, int out)
{
    std::vector<char> buffer (blockSize);

    for (;;)
    {
        const auto got = ::read (in, buffer.data(), buffer.size());

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            return got == 0;

        if (writeAll (out, buffer.data(), (size_t) got) != (size_t) got)
            return false;
    }
}

bool copyFile (int fromFolder, const char* name, int toFolder, const char* newName, const struct stat& info)
{
    const Descriptor in (::openat (fromFolder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    Descriptor out (in.isOpen() ? ::openat (toFolder, newName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1);

    if (! out.isOpen())
        return false;

    const timespec times[2] { { 0, UTIME_OMIT }, modifiedTime (info) };
    bool copied = pump (in.get(), out.get()) && ::fchmod (out.get(), info.st_mode & 07777) == 0
               && ::futimens (out.get(), times) == 0;

   #if defined (__APPLE__)
    // Linux flushes the whole volume once the copy is made (see flushVolumeOf).
    copied = copied && ::fsync (out.get()) == 0;
   #endif

    // A full disk can show up only when the last blocks are flushed at close.
    return out.close() && copied;
}

bool copyLink (int fromFolder, const char* name, int toFolder, const char* newName, const struct stat& info)
{
    std::string target ((size_t) info.st_size + 1, '\0');
    const auto length = ::readlinkat (fromFolder, name, target.data(), target.size());

    // A link that changed length since lstat is not the link that was checked.
    if (length < 0 || (size_t) length != (size_t) info.st_size)
        return false;

    target.resize ((size_t) length);
    const timespec times[2] { { 0, UTIME_OMIT }, modifiedTime (info) };
    return ::symlinkat (target.c_str(), toFolder, newName) == 0
        && ::utimensat (toFolder, newName, times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool copyFolder (int fromFolder, const char* name, int toFolder, const char* newName, const struct stat& info, int depth)
{
    if (depth > treeDepthLimit || ::mkdirat (toFolder, newName, 0700) != 0)
        return false;

    const Descriptor from (::openat (fromFolder, name, folderFlags));
    const Descriptor to (from.isOpen() ? ::openat (toFolder, newName, folderFlags) : -1);
    Descriptor own (to.isOpen() ? ::openat (from.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    auto* listing = own.isOpen() ? ::fdopendir (own.get()) : nullptr;

    if (listing == nullptr)
        return false;

    own.release();

    const auto copied = visitEntries (listing, [&] (const std::string& child)
    {
        return copyEntry (from.get(), child.c_str(), to.get(), child.c_str(), depth + 1);
    });

    ::closedir (listing);

    // Its own bits go on last: a read-only folder must still take its contents.
    const timespec times[2] { { 0, UTIME_OMIT }, modifiedTime (info) };
    return copied && ::fchmod (to.get(), info.st_mode & 07777) == 0 && ::futimens (to.get(), times) == 0;
}

bool copyEntry (int fromFolder, const char* name, int toFolder, const char* newName, int depth)
{
    struct stat info {};

    if (::fstatat (fromFolder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;

    if (S_ISDIR (info.st_mode))
        return copyFolder (fromFolder, name, toFolder, newName, info, depth);

    if (S_ISREG (info.st_mode))
        return copyFile (fromFolder, name, toFolder, newName, info);

    if (S_ISLNK (info.st_mode))
        return copyLink (fromFolder, name, toFolder, newName, info);

    return false;
}
} // namespace

bool copyTree (const OwnFolder& from, const juce::String& name, const OwnFolder& to, const juce::String& newName)
{
    return from.isOpen() && to.isOpen() && name.isNotEmpty() && newName.isNotEmpty() && ! name.containsChar ('/') && ! newName.containsChar ('/')
        && copyEntry (from.handle(), name.toRawUTF8(), to.handle(), newName.toRawUTF8(), 0);
}

namespace
{
int openFolder (const juce::File& folder)
{
    return ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool fullFlush (int fd)
{
   #if defined (__APPLE__)
    return ::fcntl (fd, F_FULLFSYNC) == 0 || ::fsync (fd) == 0; // some file systems lack the full flush
   #else
    return ::fsync (fd) == 0;
   #endif
}
} // namespace

bool flushVolumeOf (const juce::File& folder)
{
    const auto fd = openFolder (folder);

    if (fd < 0)
        return false;

   #if defined (__APPLE__)
    const auto flushed = fullFlush (fd);
   #else
    const auto flushed = ::syncfs (fd) == 0;
   #endif

    ::close (fd);
    return flushed;
}

bool flushFile (const juce::File& file)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return false;

    const auto flushed = fullFlush (fd);
    ::close (fd);
    return flushed;
}

bool flushFolder (const juce::File& folder)
{
    const auto fd = openFolder (folder);

    if (fd < 0)
        return false;

    const auto flushed = fullFlush (fd);
    ::close (fd);
    return flushed;
}

void startWritingOut (const juce::File& folder)
{
   #if defined (__linux__)
    // A file of its own (not a link) goes on its way alone.
    if (const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); fd >= 0)
    {
        struct stat info {};

        if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
            ::sync_file_range (fd, 0, 0, SYNC_FILE_RANGE_WRITE);

        ::close (fd);

        if (S_ISREG (info.st_mode))
            return;
    }

    std::vector<std::string> folders { folder.getFullPathName().toStdString() };

    while (! folders.empty())
    {
        const auto path = folders.back();
        folders.pop_back();
        auto* entries = ::opendir (path.c_str());

        if (entries == nullptr)
            continue;

        while (const auto* entry = ::readdir (entries))
        {
            const std::string name (entry->d_name);

            if (name == "." || name == "..")
                continue;

            const auto child = path + "/" + name;
            struct stat info {};

            if (::lstat (child.c_str(), &info) != 0)
                continue;

            if (S_ISDIR (info.st_mode))
            {
                folders.push_back (child);
            }
            else if (S_ISREG (info.st_mode))
            {
                const auto fd = ::open (child.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

                if (fd >= 0)
                {
                    ::sync_file_range (fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                    ::close (fd);
                }
            }
        }

        ::closedir (entries);
    }
   #else
    juce::ignoreUnused (folder);
   #endif
}

bool renameEntry (const juce::File& source, const juce::File& destination)
{
    return std::rename (source.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) == 0;
}

} // namespace manager
