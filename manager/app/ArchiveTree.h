#pragma once

#include "Archive.h"
#include "platform/OwnFolder.h"
#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace manager
{

/** The tree an archive writes into an empty folder, path by path, the folders that its entries
    only imply included. Each node is kept as its name beneath its parent, so that a path's
    folders are stored once however many entries lie in them. */
struct PlannedTree
{
    using Index = juce::uint32;
    static constexpr Index none = 0xffffffff;

    struct Node
    {
        Index parent = none;                // none for a bundle's folder
        Index entry = none;                 // the entry planned here; none for a folder only implied
        juce::uint32 name = 0, folded = 0;  // where its name as written and as a Mac's disk compares it lie in `text`
        juce::uint16 nameBytes = 0, foldedBytes = 0;
        ArchiveEntry::Kind kind = ArchiveEntry::folder;
        juce::uint32 mode = 0;              // as stored; 0 for a folder only implied
        juce::int64 size = 0;
        juce::String target;
    };

    /** Each folder before what it holds. */
    std::vector<Node> nodes;

    /** The names of the nodes, one after the other. */
    std::string text;

    /** An AppleDouble companion ("._NAME", as a Mac's archiver writes a file's extended
        attributes beside it): never written as a file, its attributes go to `of` on a Mac. */
    struct Companion
    {
        size_t entry = 0;       // its place in the entries planned
        Index of = none;        // the node it belongs to
    };

    std::vector<Companion> companions;

    /** The resolved path of a node, as written on disk. */
    juce::String pathOf (Index node) const;

    /** The node at `path`, compared as a Mac's disk compares names (see `foldedName`); none when
        there is no such node. */
    Index find (const juce::String& path) const;

    /** The node named `folded` (as `foldName` gives it) beneath `parent`; none when there is none. */
    Index childOf (Index parent, std::string_view folded) const;

    /** Every node, each folder before what it holds and everything in one folder before the
        next folder beside it, so that a walk from one to the next moves a step at a time. */
    std::vector<Index> depthFirst() const;

    /** The space the tree takes on a disk of 4 KiB blocks. */
    juce::int64 bytesOnDisk() const;

    /** Adds a node beneath `parent`, its name and folded name given as UTF-8. */
    Index add (Index parent, std::string_view name, std::string_view folded, const Node& fields);

    std::string_view nameOf (Index node) const   { return { text.data() + nodes[node].name, nodes[node].nameBytes }; }
    std::string_view foldedOf (Index node) const { return { text.data() + nodes[node].folded, nodes[node].foldedBytes }; }

private:
    /** Open addressing by parent and folded name: each slot a node, or none. */
    std::vector<Index> slots;

    size_t slotOf (Index parent, std::string_view folded) const;
    void grow();
};

/** The tree of an archive that holds exactly `bundles`, each a folder: every entry's name,
    resolved as `resolvedName` does, safe and inside one of them; no two entries on
    one path as a Mac's disk compares them (`foldedName`), none inside a file or a link; only files, folders and links,
    without setuid, setgid or world-writable bits; every link relative and, followed through the
    archive's other links, inside its own bundle; no name or target with a character that
    `changesTheLine`; no path deeper, longer or with a longer name than a bundle may have; each
    "._NAME" file a small companion of an entry NAME beside it, kept apart in `companions`. Nothing
    when any of this does not hold, or once `stop` is set, and then `why` (when given) says what. */
std::optional<PlannedTree> plannedTree (const std::vector<ArchiveEntry>& entries, const juce::StringArray& bundles,
                                        juce::String* why = nullptr, const std::atomic<bool>* stop = nullptr);

/** Whether the open `folder` holds exactly `tree` and nothing else, as lstat sees it beneath its
    handle: each path of the
    kind planned, each file of its planned size and not linked elsewhere, each link with its
    planned target (so that, followed through the links on disk, it stays inside its bundle);
    nothing setuid, setgid or world-writable. */
bool holdsExactly (const OwnFolder& folder, const PlannedTree& tree);

} // namespace manager
