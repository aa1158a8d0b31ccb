#include "TreeListing.h"
#include "Cores.h"
#include "Descriptor.h"
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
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

/** A walk of a tree shared by several threads: folders wait on a stack (so that it stays close
    to depth first and few stay open), each named beneath its open parent and opened by the
    thread that lists it. */
class SharedWalk
{
public:
    SharedWalk (int root, const juce::String& prefix, const std::function<bool (const TreeEntry&, int)>& v) : visit (v)
    {
        waiting.push_back ({ {}, {}, prefix, 0, root });
    }

    /** Lists folders until none is left or one failed; false when any failed. */
    bool run (int thread)
    {
        for (;;)
        {
            Waiting next;

            {
                std::unique_lock<std::mutex> guard (lock);
                wake.wait (guard, [this] { return failed || ! waiting.empty() || busy == 0; });

                if (failed || waiting.empty())
                {
                    wake.notify_all();
                    return ! failed;
                }

                next = std::move (waiting.back());
                waiting.pop_back();
                ++busy;
            }

            const auto listed = list (next, thread);

            {
                const std::lock_guard<std::mutex> guard (lock);
                --busy;
                if (! listed)
                    failed = true;
            }

            wake.notify_all();
        }
    }

private:
    struct Waiting
    {
        std::shared_ptr<Descriptor> parent;     // none for the root
        std::string name;
        juce::String prefix;                    // of the paths inside it
        int depth = 0;
        int root = -1;                          // the root's own descriptor, which stays the caller's
    };

    bool list (const Waiting& folder, int thread)
    {
        const auto fd = folder.parent == nullptr ? ::openat (folder.root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                                 : ::openat (folder.parent->get(), folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const auto self = std::make_shared<Descriptor> (fd);
        const auto copy = fd >= 0 && folder.depth <= treeDepthLimit ? ::openat (fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        auto* listing = copy >= 0 ? ::fdopendir (copy) : nullptr;

        if (listing == nullptr)
        {
            if (copy >= 0)
                ::close (copy);

            return false;
        }

        const auto listed = visitEntries (listing, [&] (const std::string& name)
        {
            const auto entry = entryAt (fd, name.c_str(), folder.prefix + juce::String::fromUTF8 (name.c_str()));

            if (! entry.has_value() || ! visit (*entry, thread))
                return false;

            if (entry->type == TreeEntry::folder)
            {
                const std::lock_guard<std::mutex> guard (lock);
                waiting.push_back ({ self, name, entry->path + "/", folder.depth + 1, -1 });
                wake.notify_one();
            }

            return ! stopped();
        });

        ::closedir (listing);
        return listed;
    }

    bool stopped() const { return failed; }

    const std::function<bool (const TreeEntry&, int)>& visit;
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Waiting> waiting;
    int busy = 0;
    std::atomic<bool> failed { false };   // set under the lock, read without it between entries
};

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

int listingThreads()
{
    return juce::jlimit (1, 8, usableCores());
}

bool visitTreeOnThreads (int folder, const juce::String& prefix, int threads,
                         const std::function<bool (const TreeEntry&, int thread)>& visit)
{
    SharedWalk walk (folder, prefix, visit);
    std::vector<std::thread> helpers;
    std::vector<char> done ((size_t) juce::jmax (1, threads), 1);

    for (int i = 1; i < threads; ++i)
        helpers.emplace_back ([&walk, &done, i] { done[(size_t) i] = walk.run (i); });

    done[0] = walk.run (0);

    for (auto& helper : helpers)
        helper.join();

    return std::find (done.begin(), done.end(), 0) == done.end();
}

} // namespace manager
