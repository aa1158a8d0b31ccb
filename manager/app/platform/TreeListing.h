#pragma once

#include <juce_core/juce_core.h>
#include <dirent.h>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace manager
{

/** Deeper than any bundle; a tree deeper still is neither listed nor deleted rather than risk
    the stack. */
inline constexpr int treeDepthLimit = 128;

/** Which entry of which volume something is, its size and the last change of its content or
    its attributes: what was written, told apart from anything put in its place or changed since. */
struct Stamp
{
    juce::uint64 device = 0, inode = 0;
    juce::int64 size = 0;
    juce::int64 changedNs = 0;

    bool operator== (const Stamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size && changedNs == other.changedNs;
    }

    bool operator!= (const Stamp& other) const { return ! operator== (other); }
};

/** Stamps by path. */
using Stamps = std::unordered_map<juce::String, Stamp>;

/** The stamp of the open `fd`, or of the entry `name` of the open folder `folder` (a link's own);
    nothing when it cannot be read. */
std::optional<Stamp> stampOf (int fd);
std::optional<Stamp> stampAt (int folder, const char* name);

/** One thing found in a folder tree, as lstat sees it: a link is reported, never followed. */
struct TreeEntry
{
    enum Type { folder, file, link, other };

    juce::String path;          // relative to the listed folder, parts joined with "/"
    Type type = other;
    juce::uint32 mode = 0;      // permission, setuid, setgid and sticky bits
    juce::int64 size = 0;
    juce::int64 hardLinks = 0;
    juce::String target;        // a link's target
    juce::Time modified;
    Stamp stamp;
};

/** Everything below `folder`, which must be a folder itself (not a link to one); nothing when
    any part of it cannot be read. */
std::optional<std::vector<TreeEntry>> listTree (const juce::File& folder);

/** The same below the open folder `folder`, which stays open. */
std::optional<std::vector<TreeEntry>> listTree (int folder);

/** The same entries handed to `visit` one at a time, each folder before what it holds and
    everything in one folder before the next folder beside it, their paths beginning with
    `prefix`, until it answers false; nothing is kept. False when it did, or when any part could
    not be read. */
bool visitTree (int folder, const juce::String& prefix, const std::function<bool (const TreeEntry&)>& visit);

/** The threads a listing of a large tree takes: the cores this process may use, at most 8. */
int listingThreads();

/** The same on up to `threads` threads at once, each folder's entries visited on one of them,
    with its number (0 to threads - 1); each folder's entry still comes before what it holds.
    `visit` must be safe to call from several threads at once. */
bool visitTreeOnThreads (int folder, const juce::String& prefix, int threads,
                         const std::function<bool (const TreeEntry&, int thread)>& visit);

/** The entry `name` of the open folder `folder` as lstat sees it, its `path` set to `path`;
    nothing when there is none or its link cannot be read. */
std::optional<TreeEntry> entryAt (int folder, const char* name, const juce::String& path);

/** Calls `visit` with the name of every entry of the open `folder` but "." and "..", until it
    answers false. False when it did, or when the folder could not be read to its end. */
bool visitEntries (DIR* folder, const std::function<bool (const std::string& name)>& visit);

} // namespace manager
