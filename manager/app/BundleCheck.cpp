/*
 * Checks an installed plug-in against its package. The bundles on disk are listed into one map,
 * keyed by paths that start with the bundle's name, as the package's entries are. Package entries
 * then take their matches out of that map, so what remains is extra unless it is a folder the
 * package implies. A file's contents are read only once its kind and size agree.
 */
#include "BundleCheck.h"
#include "Archive.h"
#include "Bundles.h"
#include "Catalogue.h"
#include "platform/TreeListing.h"
#include <libdeflate.h>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <set>

namespace manager
{

namespace
{
bool isCompanion (const juce::String& path)
{
    // Only the last part of the path counts: `a/._b` is a companion, `._a/b` is not.
    return path.fromLastOccurrenceOf ("/", false, false).startsWith ("._");
}

/** The CRC-32 of an installed file, read without following a link; nothing when it cannot be read. */
std::optional<juce::uint32> crcOf (const juce::File& file)
{
    // Should a FIFO have taken the file's place since the listing, O_NONBLOCK keeps the open from
    // waiting for a writer.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return std::nullopt;

    constexpr size_t block = 1 << 18;
    juce::HeapBlock<char> bytes (block);
    juce::uint32 crc = 0;
    ssize_t count = 0;

    while ((count = ::read (fd, bytes.get(), block)) > 0)
        crc = (juce::uint32) libdeflate_crc32 (crc, bytes.get(), (size_t) count);

    ::close (fd);
    // The last read gives 0 at the end and -1 on an error, so the CRC of half a file is never
    // returned.
    return count == 0 ? std::optional<juce::uint32> (crc) : std::nullopt;
}

bool sameEntry (const ArchiveEntry& expected, const TreeEntry& found, const juce::File& file)
{
    switch (expected.kind)
    {
        case ArchiveEntry::folder: return found.type == TreeEntry::folder;
        case ArchiveEntry::link:   return found.type == TreeEntry::link && found.target == expected.target;
        case ArchiveEntry::file:   return found.type == TreeEntry::file && found.size == expected.size && crcOf (file) == expected.crc;
        case ArchiveEntry::special: break;
    }

    return false;
}

/** Everything installed of the bundle `name`, by its path below the plug-in folder. */
std::map<juce::String, TreeEntry> installedTree (const juce::File& bundle, const juce::String& name)
{
    std::map<juce::String, TreeEntry> found;

    if (const auto own = entryAt (AT_FDCWD, bundle.getFullPathName().toRawUTF8(), name))
        found[name] = *own;

    // A link or plain file in the bundle's place stands as the single entry and is not descended
    // into.
    if (found.count (name) == 0 || found[name].type != TreeEntry::folder)
        return found;

    if (const auto tree = listTree (bundle))
        for (const auto& entry : *tree)
            found[name + "/" + entry.path] = entry;

    return found;
}
} // namespace

std::optional<std::vector<BundleDifference>> bundleDifferences (const Paths& paths, const juce::String& plugin,
                                                               const juce::File& package)
{
    const auto* catalogued = findPlugin (plugin);
    const auto contents = readArchive (package);

    // An unknown id gives nothing too; an empty list would mean no difference.
    if (catalogued == nullptr || ! contents.isValid())
        return std::nullopt;

    std::map<juce::String, std::pair<TreeEntry, juce::File>> installed;

    for (const auto& name : bundleNames (paths, *catalogued))
    {
        const auto bundle = bundleTarget (paths, name);

        for (const auto& [path, entry] : installedTree (bundle, name))
            installed[path] = { entry, bundle.getParentDirectory().getChildFile (path) };
    }

    std::vector<BundleDifference> differences;

    for (const auto& entry : contents.entries)
    {
        const auto path = resolvedName (entry.name);

        if (path.isEmpty() || isCompanion (path))
            continue;

        const auto found = installed.find (path);

        if (found == installed.end())
            differences.push_back ({ path, BundleDifference::missing });
        else if (! sameEntry (entry, found->second.first, found->second.second))
            differences.push_back ({ path, BundleDifference::changed });

        // A changed entry goes as well, or it would be reported again as extra.
        if (found != installed.end())
            installed.erase (found);
    }

    // A folder the package makes only by naming what is in it is no extra.
    std::set<juce::String> impliedFolders;

    for (const auto& entry : contents.entries)
        for (auto path = resolvedName (entry.name); path.containsChar ('/');)
        {
            path = path.upToLastOccurrenceOf ("/", false, false);

            // A folder already in the set had its parents added with it, so the climb can stop:
            // after `A/B/x` gave `A/B` and `A`, `A/B/y` ends at `A/B`.
            if (! impliedFolders.insert (path).second)
                break;
        }

    // A file or link at an implied folder's path is still extra, and so is an installed `._` file,
    // since only the package's companions are skipped.
    for (const auto& [path, entry] : installed)
        if (entry.first.type != TreeEntry::folder || impliedFolders.count (path) == 0)
            differences.push_back ({ path, BundleDifference::extra });

    std::sort (differences.begin(), differences.end(), [] (const auto& a, const auto& b) { return a.path < b.path; });
    return differences;
}

} // namespace manager
