#pragma once

#include "Descriptor.h"
#include "TreeListing.h"
#include <juce_core/juce_core.h>
#include <optional>

namespace manager
{

/** One of the app's own folders, open: itself a folder, never a link to one. Its entries are
    listed, moved and deleted relative to it, so that nothing put in its place later, and no link
    inside it, is ever followed. */
class OwnFolder
{
public:
    OwnFolder() = default;

    OwnFolder (OwnFolder&& other) noexcept = default;
    OwnFolder& operator= (OwnFolder&& other) noexcept = default;
    OwnFolder (const OwnFolder&) = delete;
    OwnFolder& operator= (const OwnFolder&) = delete;

    /** The folder at `path`, unopened when it is missing, a link or anything but a folder. */
    static OwnFolder open (const juce::File& path);

    /** The folder at `path` through any link there: a person's own folder, which may lie on
        another disk by their choice. `stillAtItsPath` then follows the link the same way. */
    static OwnFolder openFollowing (const juce::File& path);

    /** The sub-folder `name`, on the same terms. */
    OwnFolder child (const juce::String& name) const;

    /** Makes the sub-folder `name` (nothing may be there yet), open to its owner alone, and opens
        it; unopened when either fails. */
    OwnFolder makeChild (const juce::String& name) const;

    /** Whether the folder at its path is still the one held open (device and inode), so that a
        folder swapped since it was opened is never taken for it. */
    bool stillAtItsPath() const;

    /** The descriptor, for the calls beneath it; it stays this object's. */
    int handle() const noexcept { return fd.get(); }

    /** The stamp of the folder itself. */
    std::optional<Stamp> stamp() const;

    /** Hands `visit` the sub-folder `name` and everything below it, as `visitTreeOnThreads` does
        on `threads` threads but with paths relative to this folder ("name", "name/a", ...), read
        beneath this handle; the folder's own entry first, on thread 0. False when it is no folder
        of its own, cannot be read, or `visit` answered false. */
    bool visitTreeOf (const juce::String& name, int threads, const std::function<bool (const TreeEntry&, int thread)>& visit) const;

    /** Its own entries are on disk for good (a rename into it, say). */
    bool flush() const;

    /** Everything written so far on its volume is on disk for good, as `flushVolumeOf` does. */
    bool flushVolume() const;

    bool isOpen() const noexcept { return fd.isOpen(); }
    const juce::File& path() const noexcept { return location; }

    /** The names of its entries; empty when it cannot be read. */
    juce::StringArray names() const;

    /** The entry `name` as lstat sees it; nothing when there is none. */
    std::optional<TreeEntry> entry (const juce::String& name) const;

    /** Deletes the entry `name` and, for a folder, everything below it, at any depth; a link is
        deleted, never followed, and a folder moved away while it is emptied is left where it went.
        True when nothing is left at `name`. */
    bool remove (const juce::String& name) const;

    /** Deletes everything in this folder, wherever it has been moved to, as `remove` does. */
    bool clear() const;

    /** Deletes the folder `name` when it is empty. */
    bool removeIfEmpty (const juce::String& name) const;

    /** Renames the entry `name` to `destination` (a path, on the same volume). */
    bool moveOut (const juce::String& name, const juce::File& destination) const;

    /** Renames the entry `name` within this folder. */
    bool rename (const juce::String& name, const juce::String& newName) const;

    /** Writes the fresh file `name` (nothing may be there, and a link is never followed) and
        makes it and this folder's entry for it durable. False when any step fails; what was
        written then stays for the caller to remove. */
    bool writeDurably (const juce::String& name, const juce::MemoryBlock& content) const;

    /** The content of the entry `name` when it is itself a regular file of at most `limit`
        bytes, read beneath this handle without waiting on a FIFO; nothing otherwise. */
    std::optional<juce::MemoryBlock> read (const juce::String& name, size_t limit) const;

    enum class Replace { allowed, never };

    /** Renames the entry `name` to `newName` in the open folder `to` (on the same volume). With
        `Replace::never` nothing already at `newName` is ever replaced, where the system can
        promise it (renameat2 or renameatx_np), otherwise checked just before. */
    bool renameInto (const juce::String& name, const OwnFolder& to, const juce::String& newName, Replace replace) const;

    /** Swaps the entries `name` here and `otherName` in `other` in one step, where the system and
        the volume can; false (and nothing changed) where they cannot. */
    bool exchange (const juce::String& name, const OwnFolder& other, const juce::String& otherName) const;

private:
    OwnFolder (int descriptor, juce::File path, bool following = false)
        : fd (descriptor), location (std::move (path)), followed (following) {}

    Descriptor fd;
    juce::File location;
    bool followed = false;
};

} // namespace manager
