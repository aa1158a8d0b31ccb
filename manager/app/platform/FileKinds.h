#pragma once

#include <juce_core/juce_core.h>
#include <dirent.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace manager
{

/** Whether `file` is a regular file, a link to one included: not a folder, device, FIFO or
    socket, whose reading could block or never end. */
bool isRegularFile (const juce::File& file);

/** The content of `file` when it is itself a regular file (not a link) of at most `limit` bytes;
    nothing otherwise. It never waits on a FIFO or reads a device. */
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, size_t limit);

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
};

/** Everything below `folder`, which must be a folder itself (not a link to one); nothing when
    any part of it cannot be read. */
std::optional<std::vector<TreeEntry>> listTree (const juce::File& folder);

/** Calls `visit` with the name of every entry of the open `folder` but "." and "..", until it
    answers false. False when it did, or when the folder could not be read to its end. */
bool visitEntries (DIR* folder, const std::function<bool (const std::string& name)>& visit);

} // namespace manager
