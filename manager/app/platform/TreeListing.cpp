#include "TreeListing.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace manager
{

namespace
{
constexpr size_t linkTargetLimit = 4096;

TreeEntry::Type typeOf (mode_t mode)
{
    if (S_ISDIR (mode)) return TreeEntry::folder;
    if (S_ISREG (mode)) return TreeEntry::file;
    if (S_ISLNK (mode)) return TreeEntry::link;
    return TreeEntry::other;
}

std::optional<juce::String> linkTarget (int folder, const char* name)
{
    char buffer[linkTargetLimit + 1];
    const auto length = ::readlinkat (folder, name, buffer, sizeof (buffer));

    if (length < 0 || (size_t) length > linkTargetLimit)
        return std::nullopt;

    return juce::String::fromUTF8 (buffer, (int) length);
}

Stamp stampFrom (const struct stat& info)
{
   #if defined (__APPLE__)
    const auto& changed = info.st_ctimespec;
   #else
    const auto& changed = info.st_ctim;
   #endif
    return { (juce::uint64) info.st_dev, (juce::uint64) info.st_ino, (juce::int64) info.st_size,
             (juce::int64) changed.tv_sec * 1000000000 + (juce::int64) changed.tv_nsec };
}

/** Visits the open folder `fd` (which it closes) and everything below it, by descriptor, so that
    no path is ever resolved through a link or grows past the system's length limit. */
bool visitFolder (int fd, const juce::String& prefix, int depth, const std::function<bool (const TreeEntry&)>& visit)
{
    auto* folder = depth <= treeDepthLimit ? ::fdopendir (fd) : nullptr;

    if (folder == nullptr)
    {
        ::close (fd);
        return false;
    }

    const auto listed = visitEntries (folder, [&] (const std::string& name)
    {
        const auto entry = entryAt (::dirfd (folder), name.c_str(), prefix + juce::String::fromUTF8 (name.c_str()));

        if (! entry.has_value() || ! visit (*entry))
            return false;

        if (entry->type != TreeEntry::folder)
            return true;

        const auto inner = ::openat (::dirfd (folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        return inner >= 0 && visitFolder (inner, entry->path + "/", depth + 1, visit);
    });

    ::closedir (folder);
    return listed;
}

bool listFolder (int fd, std::vector<TreeEntry>& entries)
{
    return visitFolder (fd, {}, 0, [&entries] (const TreeEntry& entry) { entries.push_back (entry); return true; });
}
} // namespace

std::optional<Stamp> stampOf (int fd)
{
    struct stat info {};
    return ::fstat (fd, &info) == 0 ? std::optional<Stamp> (stampFrom (info)) : std::nullopt;
}

std::optional<Stamp> stampAt (int folder, const char* name)
{
    struct stat info {};
    return ::fstatat (folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 ? std::optional<Stamp> (stampFrom (info)) : std::nullopt;
}

std::optional<TreeEntry> entryAt (int folder, const char* name, const juce::String& path)
{
    struct stat info {};

    if (::fstatat (folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;

    TreeEntry entry;
    entry.path = path;
    entry.type = typeOf (info.st_mode);
    entry.mode = (juce::uint32) (info.st_mode & 07777);
    entry.size = (juce::int64) info.st_size;
    entry.hardLinks = (juce::int64) info.st_nlink;
   #if defined (__APPLE__)
    const auto& modified = info.st_mtimespec;
   #else
    const auto& modified = info.st_mtim;
   #endif
    entry.modified = juce::Time ((juce::int64) modified.tv_sec * 1000 + (juce::int64) modified.tv_nsec / 1000000);
    entry.stamp = stampFrom (info);

    if (entry.type == TreeEntry::link)
    {
        const auto target = linkTarget (folder, name);

        if (! target.has_value())
            return std::nullopt;

        entry.target = *target;
    }

    return entry;
}

bool visitEntries (DIR* folder, const std::function<bool (const std::string& name)>& visit)
{
    for (;;)
    {
        errno = 0;
        const auto* entry = ::readdir (folder);

        if (entry == nullptr)
            return errno == 0;

        const std::string name (entry->d_name);

        if (name != "." && name != ".." && ! visit (name))
            return false;
    }
}

std::optional<std::vector<TreeEntry>> listTree (const juce::File& folder)
{
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::vector<TreeEntry> entries;

    if (fd < 0 || ! listFolder (fd, entries))
        return std::nullopt;

    return entries;
}

std::optional<std::vector<TreeEntry>> listTree (int folder)
{
    // Its own description, read from the start: the caller's stays where it is.
    const auto fd = ::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<TreeEntry> entries;

    if (fd < 0 || ! listFolder (fd, entries))
        return std::nullopt;

    return entries;
}

bool visitTree (int folder, const juce::String& prefix, const std::function<bool (const TreeEntry&)>& visit)
{
    const auto fd = ::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 && visitFolder (fd, prefix, 0, visit);
}

} // namespace manager
