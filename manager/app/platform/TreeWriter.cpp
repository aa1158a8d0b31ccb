#include "TreeWriter.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined (__APPLE__)
 #include <sys/xattr.h>
#endif

namespace manager
{

namespace
{
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A large file's written bytes are handed to the disk in runs of this size as it grows, so that
// the one flush of the volume at the end has little left to wait for.
constexpr juce::int64 writebackRun = 8 << 20;
} // namespace

TreeWriter::TreeWriter (const OwnFolder& parent, const juce::String& name)
{
    if (parent.isOpen() && name.isNotEmpty() && ! name.containsChar ('/')
        && ::mkdirat (parent.handle(), name.toRawUTF8(), 0700) == 0)
        root.reset (::openat (parent.handle(), name.toRawUTF8(), folderFlags));
}

bool TreeWriter::record (const juce::String& path, const std::optional<Stamp>& stamp)
{
    if (! stamp.has_value())
        return false;

    const std::lock_guard<std::mutex> guard (recording);
    made[path] = *stamp;
    return true;
}

TreeWriter::~TreeWriter() = default;

int TreeWriter::folderOnPath (Walk& walk, std::string_view path)
{
    // Out of the folders the path is not in, then into those it is.
    while (! walk.open.empty())
    {
        const auto end = walk.open.back().first;

        if (end <= path.size() && (end == path.size() || path[end] == '/') && path.substr (0, end) == std::string_view (walk.path).substr (0, end))
            break;

        walk.open.pop_back();
    }

    auto at = walk.open.empty() ? root.get() : walk.open.back().second.get();
    auto start = walk.open.empty() ? (size_t) 0 : walk.open.back().first + 1;
    walk.path.assign (path);

    while (start < path.size())
    {
        const auto slash = path.find ('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        const std::string part (path.substr (start, end - start));
        Descriptor next (::openat (at, part.c_str(), folderFlags));

        if (! next.isOpen())
            return -1;

        at = next.get();
        walk.open.emplace_back (end, std::move (next));
        start = end + 1;
    }

    return at;
}

int TreeWriter::parentOf (Walk& walk, const juce::String& path, std::string& leaf)
{
    const std::string_view whole (path.toRawUTF8());
    const auto slash = whole.rfind ('/');
    leaf.assign (slash == std::string_view::npos ? whole : whole.substr (slash + 1));
    return folderOnPath (walk, slash == std::string_view::npos ? std::string_view() : whole.substr (0, slash));
}

bool TreeWriter::makeFolder (const juce::String& path)
{
    std::string leaf;
    const auto parent = parentOf (own, path, leaf);
    return parent >= 0 && ::mkdirat (parent, leaf.c_str(), 0700) == 0;
}

bool TreeWriter::setFolderMode (const juce::String& path, juce::uint32 mode)
{
    const auto fd = folderOnPath (own, path.toRawUTF8());
    return fd >= 0 && ::fchmod (fd, (mode_t) mode) == 0 && record (path, stampOf (fd));
}

bool TreeWriter::makeLink (const juce::String& path, const juce::String& target)
{
    std::string leaf;
    const auto parent = parentOf (own, path, leaf);
    return parent >= 0 && ::symlinkat (target.toRawUTF8(), parent, leaf.c_str()) == 0
        && record (path, stampAt (parent, leaf.c_str()));
}

bool TreeWriter::keepsAttributes()
{
   #if defined (__APPLE__)
    return true;
   #else
    return false;
   #endif
}

bool TreeWriter::setAttribute (const juce::String& path, const juce::String& name, const juce::MemoryBlock& value)
{
   #if defined (__APPLE__)
    std::string leaf;
    const auto parent = parentOf (own, path, leaf);
    const Descriptor fd (parent < 0 ? -1 : ::openat (parent, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));

    if (! fd.isOpen() || ::fsetxattr (fd.get(), name.toRawUTF8(), value.getData(), value.getSize(), 0, 0) != 0)
        return false;

    // A folder's stamp is taken when its bits are set, after this; a file's was taken when it was finished.
    struct stat info {};
    return ::fstat (fd.get(), &info) == 0 && (! S_ISREG (info.st_mode) || record (path, stampOf (fd.get())));
   #else
    juce::ignoreUnused (path, name, value);
    errno = ENOTSUP;
    return false;
   #endif
}

TreeWriter::NewFile TreeWriter::createFile (Walk& walk, const juce::String& path)
{
    std::string leaf;
    const auto parent = parentOf (walk, path, leaf);

    if (parent < 0)
        return {};

    const auto fd = ::openat (parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd >= 0 ? NewFile (fd, *this, path) : NewFile();
}

juce::String TreeWriter::lastError()
{
    return juce::String (std::strerror (errno));
}

bool TreeWriter::NewFile::write (const void* bytes, size_t count)
{
    const auto done = writeAll (fd.get(), bytes, count);
    written += (juce::int64) done;

    if (done != count)
        return false;

   #if defined (__linux__)
    if (written - handedOver >= writebackRun)
    {
        // Only starts the writing; nothing waits here.
        ::sync_file_range (fd.get(), handedOver, written - handedOver, SYNC_FILE_RANGE_WRITE);
        handedOver = written;
    }
   #endif

    return true;
}

bool TreeWriter::NewFile::finish (juce::uint32 mode)
{
    auto finished = ::fchmod (fd.get(), (mode_t) mode) == 0;

   #if defined (__APPLE__)
    finished = finished && ::fsync (fd.get()) == 0;
   #else
    // Handed to the disk now, while other files are still being made: the one flush of the
    // volume at the end then has little left to do, however many small files there are.
    if (written > handedOver)
        ::sync_file_range (fd.get(), handedOver, written - handedOver, SYNC_FILE_RANGE_WRITE);
   #endif

    // What it is now is what placing will check it still is.
    finished = finished && owner != nullptr && owner->record (where, stampOf (fd.get()));

    return fd.close() && finished;
}

} // namespace manager
