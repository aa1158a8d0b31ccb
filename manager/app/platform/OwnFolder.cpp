#include "OwnFolder.h"
#include "OwnFile.h"
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace manager
{

namespace
{
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool sameFolder (const std::optional<Stamp>& a, const std::optional<Stamp>& b)
{
    return a.has_value() && b.has_value() && a->device == b->device && a->inode == b->inode;
}

/** Deletes what is not a folder in the open folder `fd` and gives the names of the folders. */
bool clearFiles (int fd, std::vector<std::string>& folders)
{
    const auto copy = ::openat (fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto* listing = copy >= 0 ? ::fdopendir (copy) : nullptr;

    if (listing == nullptr)
    {
        if (copy >= 0)
            ::close (copy);

        return false;
    }

    auto cleared = true;
    const auto listed = visitEntries (listing, [&] (const std::string& name)
    {
        struct stat info {};

        if (::fstatat (fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            cleared = cleared && errno == ENOENT;
        else if (S_ISDIR (info.st_mode))
            folders.push_back (name);
        else if (::unlinkat (fd, name.c_str(), 0) != 0 && errno != ENOENT)
            cleared = false;

        return true;
    });

    ::closedir (listing);
    return listed && cleared;
}

/** Empties the open folder `top`, at any depth, holding one folder open at a time: each level is
    left through "..", which must be the folder it was entered from (device and inode), so a
    folder moved away meanwhile is left alone wherever it went, and no path ever grows. */
bool emptyFolder (Descriptor top)
{
    struct Level
    {
        std::optional<Stamp> self;
        std::string name;                 // its name in the level above
        std::vector<std::string> folders; // still to empty
    };

    if (! top.isOpen())
        return false;

    std::vector<Level> levels (1);
    levels[0].self = stampOf (top.get());
    auto at = std::move (top);
    auto emptied = clearFiles (at.get(), levels[0].folders);

    while (! levels.empty())
    {
        if (! levels.back().folders.empty())
        {
            Level next;
            next.name = levels.back().folders.back();
            levels.back().folders.pop_back();
            Descriptor inner (::openat (at.get(), next.name.c_str(), folderFlags));

            if (! inner.isOpen())
            {
                emptied = emptied && errno == ENOENT;
                continue;
            }

            next.self = stampOf (inner.get());
            emptied = clearFiles (inner.get(), next.folders) && emptied;
            levels.push_back (std::move (next));
            at = std::move (inner);
            continue;
        }

        if (levels.size() == 1)
            break;

        const auto name = levels.back().name;
        levels.pop_back();
        Descriptor up (::openat (at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));

        if (! up.isOpen() || ! sameFolder (stampOf (up.get()), levels.back().self))
            return false;

        at = std::move (up);

        if (::unlinkat (at.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            emptied = false;
    }

    return emptied;
}

/** Deletes `name` in the open folder `folder`, and everything below it, by descriptor. */
bool removeAt (int folder, const char* name)
{
    struct stat info {};

    if (::fstatat (folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    if (! S_ISDIR (info.st_mode))
        return ::unlinkat (folder, name, 0) == 0 || errno == ENOENT;

    Descriptor inner (::openat (folder, name, folderFlags));

    if (! inner.isOpen())
        return errno == ENOENT;

    return emptyFolder (std::move (inner)) && (::unlinkat (folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool validName (const juce::String& name)
{
    return name.isNotEmpty() && ! name.containsChar ('/') && name != "." && name != "..";
}

enum class Rename { plain, noReplace, exchange };

/** One rename between two open folders; false with errno ENOTSUP where the form asked for is not
    offered by the system or the volume. */
int renameBetween (int from, const char* name, int to, const char* newName, Rename form)
{
    if (form == Rename::plain)
        return ::renameat (from, name, to, newName);

   #if defined (__APPLE__)
    const auto result = ::renameatx_np (from, name, to, newName, form == Rename::exchange ? RENAME_SWAP : RENAME_EXCL);
   #elif defined (__linux__)
    const auto result = ::renameat2 (from, name, to, newName, form == Rename::exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE);
   #else
    errno = ENOTSUP;
    const auto result = -1;
   #endif

    if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
        errno = ENOTSUP;

    return result;
}
} // namespace

OwnFolder OwnFolder::open (const juce::File& path)
{
    if (path == juce::File())
        return {};

    const auto descriptor = ::open (path.getFullPathName().toRawUTF8(), folderFlags);
    return descriptor >= 0 ? OwnFolder (descriptor, path) : OwnFolder();
}

OwnFolder OwnFolder::openFollowing (const juce::File& path)
{
    if (path == juce::File())
        return {};

    const auto descriptor = ::open (path.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return descriptor >= 0 ? OwnFolder (descriptor, path, true) : OwnFolder();
}

OwnFolder OwnFolder::makeChild (const juce::String& name) const
{
    if (! isOpen() || ! validName (name) || ::mkdirat (fd.get(), name.toRawUTF8(), 0700) != 0)
        return {};

    return child (name);
}

bool OwnFolder::stillAtItsPath() const
{
    if (! isOpen())
        return false;

    struct stat info {};
    const auto path = location.getFullPathName().toRawUTF8();
    const auto found = followed ? ::stat (path, &info) : ::lstat (path, &info);
    const auto held = stampOf (fd.get());

    return found == 0 && S_ISDIR (info.st_mode) && held.has_value()
        && held->device == (juce::uint64) info.st_dev && held->inode == (juce::uint64) info.st_ino;
}

std::optional<Stamp> OwnFolder::stamp() const
{
    return isOpen() ? stampOf (fd.get()) : std::nullopt;
}

bool OwnFolder::visitTreeOf (const juce::String& name, int threads, const std::function<bool (const TreeEntry&, int thread)>& visit) const
{
    const auto folder = child (name);
    const auto own = folder.isOpen() ? entry (name) : std::nullopt;

    return own.has_value() && own->type == TreeEntry::folder && sameFolder (own->stamp, folder.stamp())
        && visit (*own, 0) && visitTreeOnThreads (folder.handle(), name + "/", threads, visit);
}

bool OwnFolder::flushVolume() const
{
   #if defined (__linux__)
    return isOpen() && ::syncfs (fd.get()) == 0;
   #else
    return flush();
   #endif
}

bool OwnFolder::flush() const
{
   #if defined (__APPLE__)
    return isOpen() && (::fcntl (fd.get(), F_FULLFSYNC) == 0 || ::fsync (fd.get()) == 0);
   #else
    return isOpen() && ::fsync (fd.get()) == 0;
   #endif
}

OwnFolder OwnFolder::child (const juce::String& name) const
{
    if (! isOpen() || name.isEmpty() || name.containsChar ('/'))
        return {};

    const auto descriptor = ::openat (fd.get(), name.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return descriptor >= 0 ? OwnFolder (descriptor, location.getChildFile (name)) : OwnFolder();
}

juce::StringArray OwnFolder::names() const
{
    juce::StringArray found;
    const auto copy = isOpen() ? ::openat (fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    auto* listing = copy >= 0 ? ::fdopendir (copy) : nullptr;

    if (listing == nullptr)
    {
        if (copy >= 0)
            ::close (copy);

        return {};
    }

    if (! visitEntries (listing, [&] (const std::string& name) { found.add (juce::String::fromUTF8 (name.c_str())); return true; }))
        found.clear();

    ::closedir (listing);
    return found;
}

std::optional<TreeEntry> OwnFolder::entry (const juce::String& name) const
{
    if (! isOpen() || name.isEmpty() || name.containsChar ('/'))
        return std::nullopt;

    return entryAt (fd.get(), name.toRawUTF8(), name);
}

bool OwnFolder::remove (const juce::String& name) const
{
    return isOpen() && validName (name) && removeAt (fd.get(), name.toRawUTF8());
}

bool OwnFolder::clear() const
{
    return isOpen() && emptyFolder (Descriptor (::openat (fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

bool OwnFolder::removeIfEmpty (const juce::String& name) const
{
    return isOpen() && validName (name) && ::unlinkat (fd.get(), name.toRawUTF8(), AT_REMOVEDIR) == 0;
}

bool OwnFolder::moveOut (const juce::String& name, const juce::File& destination) const
{
    return isOpen() && ! name.containsChar ('/')
        && ::renameat (fd.get(), name.toRawUTF8(), AT_FDCWD, destination.getFullPathName().toRawUTF8()) == 0;
}

bool OwnFolder::writeDurably (const juce::String& name, const juce::MemoryBlock& content) const
{
    if (! isOpen() || ! validName (name))
        return false;

    int opened;

    do
        opened = ::openat (fd.get(), name.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (opened < 0 && errno == EINTR);

    const Descriptor file (opened);

    if (! file.isOpen() || writeAll (file.get(), content.getData(), content.getSize()) != content.getSize())
        return false;

   #if defined (__APPLE__)
    const auto synced = ::fcntl (file.get(), F_FULLFSYNC) == 0 || ::fsync (file.get()) == 0;
   #else
    const auto synced = ::fsync (file.get()) == 0;
   #endif

    return synced && flush();
}

std::optional<juce::MemoryBlock> OwnFolder::read (const juce::String& name, size_t limit) const
{
    if (! isOpen() || ! validName (name))
        return std::nullopt;

    return readRegularFileAt (fd.get(), name.toRawUTF8(), limit);
}

bool OwnFolder::rename (const juce::String& name, const juce::String& newName) const
{
    return renameInto (name, *this, newName, Replace::allowed);
}

bool OwnFolder::renameInto (const juce::String& name, const OwnFolder& to, const juce::String& newName, Replace replace) const
{
    if (! isOpen() || ! to.isOpen() || ! validName (name) || ! validName (newName))
        return false;

    const auto from = name.toRawUTF8();
    const auto into = newName.toRawUTF8();

    if (replace == Replace::allowed)
        return renameBetween (fd.get(), from, to.fd.get(), into, Rename::plain) == 0;

    if (renameBetween (fd.get(), from, to.fd.get(), into, Rename::noReplace) == 0)
        return true;

    if (errno != ENOTSUP)
        return false;

    // A volume without the form: the nearest is to look just before.
    struct stat info {};
    return ::fstatat (to.fd.get(), into, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT
        && renameBetween (fd.get(), from, to.fd.get(), into, Rename::plain) == 0;
}

bool OwnFolder::exchange (const juce::String& name, const OwnFolder& other, const juce::String& otherName) const
{
    return isOpen() && other.isOpen() && validName (name) && validName (otherName)
        && renameBetween (fd.get(), name.toRawUTF8(), other.fd.get(), otherName.toRawUTF8(), Rename::exchange) == 0;
}

} // namespace manager
