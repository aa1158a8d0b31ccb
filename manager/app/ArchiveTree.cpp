#include "ArchiveTree.h"
#include "platform/Cores.h"
#include "platform/TreeListing.h"
#include "platform/Volumes.h"
#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <thread>

namespace manager
{

namespace
{
constexpr int linkExpansionLimit = 32;
constexpr juce::int64 blockSize = 4096;
constexpr juce::uint32 unsafeModeBits = 04000 | 02000 | 00002; // setuid, setgid, world-writable

// What a bundle may hold. Real ones nest about ten folders deep with paths under 200 bytes; the
// bounds sit far above that and within what every Mac volume and its path calls take (NAME_MAX,
// PATH_MAX), so that the planner refuses at once what the disk would refuse only half-written.
constexpr int depthLimit = 64;
constexpr int nameBytesLimit = 255;
constexpr int pathBytesLimit = 1024;

// An AppleDouble companion holds a file's Finder information and extended attributes: a few
// kilobytes at most in a bundle.
constexpr juce::int64 companionLimit = 1 << 20;

/** The target of the link at a path (any letter case), or nothing when no link is there. */
using LinkAt = std::function<std::optional<juce::String> (const juce::String& path)>;

juce::StringArray partsOf (const juce::String& path)
{
    return juce::StringArray::fromTokens (path, "/", "");
}

/** Calls `visit` with each part of a path between its slashes, empty ones included, until it
    answers false; false when it did. */
template <typename Visit>
bool everyPart (std::string_view path, Visit&& visit)
{
    for (size_t start = 0;;)
    {
        const auto slash = path.find ('/', start);

        if (! visit (path.substr (start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
            return false;

        if (slash == std::string_view::npos)
            return true;

        start = slash + 1;
    }
}

bool unsafeName (const juce::String& name)
{
    return name.startsWithChar ('/') || name.containsAnyOf ("\\:")
        || ! everyPart (name.toRawUTF8(), [] (std::string_view part) { return part != ".."; });
}

juce::String countOf (int number)
{
    auto text = juce::String (number);

    for (auto at = text.length() - 3; at > 0; at -= 3)
        text = text.substring (0, at) + "," + text.substring (at);

    return text;
}

/** Empty, or how a path breaks the bounds of a bundle, with the bound. */
juce::String limitProblem (const juce::String& path)
{
    const auto bytes = (int) path.getNumBytesAsUTF8();

    if (bytes > pathBytesLimit)
        return "has a path of " + countOf (bytes) + " bytes; a path inside a bundle may have at most " + countOf (pathBytesLimit);

    int parts = 0, tooLong = 0;   // the first name longer than a name may be

    everyPart (path.toRawUTF8(), [&] (std::string_view part)
    {
        ++parts;
        tooLong = tooLong == 0 && (int) part.size() > nameBytesLimit ? (int) part.size() : tooLong;
        return true;
    });

    if (parts > depthLimit)
        return "lies " + countOf (parts) + " levels deep; a bundle may nest at most " + countOf (depthLimit);

    if (tooLong > 0)
        return "has a name of " + countOf (tooLong) + " bytes; a name may have at most " + countOf (nameBytesLimit);

    return {};
}

/** Absolute, or spelled so that a disk could match it to other names than the archive's: only
    plain ASCII is followed (letter case aside, which the lookups ignore). */
bool unsafeTarget (const juce::String& target)
{
    return target.isEmpty() || target.startsWithChar ('/') || target.containsAnyOf ("\\:")
        || ! juce::CharPointer_ASCII::isValidString (target.toRawUTF8(), std::numeric_limits<int>::max());
}

/** Follows a link the way the file system would, through the other links `linkAt` knows, and
    tells whether it ends inside the bundle that holds it. Walking above the bundle's own folder
    at any point counts as leaving it. */
bool staysInBundle (const juce::String& link, const juce::String& target, const LinkAt& linkAt)
{
    if (unsafeTarget (target))
        return false;

    auto stack = partsOf (link);
    const auto bundle = stack[0];
    stack.remove (stack.size() - 1);

    std::deque<juce::String> pending;

    for (const auto& part : partsOf (target))
        pending.push_back (part);

    for (int expansions = 0; ! pending.empty();)
    {
        const auto part = pending.front();
        pending.pop_front();

        if (part.isEmpty() || part == ".")
            continue;

        if (part == "..")
        {
            if (stack.size() <= 1)
                return false;

            stack.remove (stack.size() - 1);
            continue;
        }

        stack.add (part);
        const auto inner = linkAt (stack.joinIntoString ("/"));

        if (! inner.has_value())
            continue;

        if (++expansions > linkExpansionLimit || unsafeTarget (*inner))
            return false;

        stack.remove (stack.size() - 1);
        const auto innerParts = partsOf (*inner);

        for (int i = innerParts.size(); --i >= 0;)
            pending.push_front (innerParts[i]);
    }

    return ! stack.isEmpty() && stack[0] == bundle;
}

/** Adds the entries' paths to a tree one after the other. A path's folders are looked up once:
    the parts it shares with the path before it, byte for byte, are that path's nodes. */
class Planner
{
public:
    explicit Planner (PlannedTree& t) : tree (t) {}

    /** Adds an entry and the folders above it. Refused: a second entry on one path (but for a
        folder named twice), a path a Mac's disk takes for one already there, and anything inside
        a file or a link. */
    juce::String add (const juce::String& path, const ArchiveEntry& entry, size_t entryIndex)
    {
        const std::string_view whole (path.toRawUTF8());
        auto parent = PlannedTree::none;
        auto same = true;   // every part so far is the last path's
        parts.clear();

        for (size_t start = 0, level = 0;; ++level)
        {
            const auto slash = whole.find ('/', start);
            const auto end = slash == std::string_view::npos ? whole.size() : slash;
            const auto part = whole.substr (start, end - start);
            const auto last = end == whole.size();
            auto at = PlannedTree::none;

            same = same && level < previousParts.size() && previousPart (level) == part;

            if (same)
            {
                at = previousParts[level].node;
            }
            else
            {
                foldName (part, folded);
                at = tree.childOf (parent, folded);
            }

            parts.push_back ({ start, end, at });

            if (at == PlannedTree::none)
            {
                PlannedTree::Node node;

                if (last)
                {
                    node.kind = entry.kind;
                    node.size = entry.size;
                    node.target = entry.target;
                    node.mode = entry.mode;
                    node.entry = (PlannedTree::Index) entryIndex;
                }

                parts.back().node = tree.add (parent, part, folded, node);
            }
            else if (auto problem = clash (at, whole.substr (0, end), part, last, entry); problem.isNotEmpty())
            {
                return problem;
            }

            if (last)
                break;

            parent = parts.back().node;
            start = end + 1;
        }

        previous.assign (whole);
        std::swap (previousParts, parts);
        return {};
    }

private:
    struct Part
    {
        size_t start, end;
        PlannedTree::Index node;
    };

    std::string_view previousPart (size_t level) const
    {
        return std::string_view (previous).substr (previousParts[level].start, previousParts[level].end - previousParts[level].start);
    }

    /** Empty, or why a part may not stand where the node `at` is already planned. */
    juce::String clash (PlannedTree::Index at, std::string_view prefix, std::string_view part, bool last, const ArchiveEntry& entry)
    {
        auto& node = tree.nodes[at];
        const auto spelled = [prefix] { return juce::String::fromUTF8 (prefix.data(), (int) prefix.size()); };

        if (tree.nameOf (at) != part)
            return "names " + spelledOut (spelled()) + ", which a Mac's disk takes for " + spelledOut (tree.pathOf (at)) + " beside it";

        if (node.kind != ArchiveEntry::folder && ! last)
            return "lies inside " + quoted (spelled()) + ", which is not a folder";

        if (node.kind != ArchiveEntry::folder || (last && entry.kind != ArchiveEntry::folder))
            return "names " + quoted (spelled()) + " a second time";

        if (last && entry.mode != 0)
            node.mode = entry.mode;

        return {};
    }

    PlannedTree& tree;
    std::string folded;
    std::string previous;
    std::vector<Part> parts, previousParts;
};

/** The entry an AppleDouble companion's path belongs to ("a/._b" to "a/b"); empty for any other path. */
juce::String companionOf (const juce::String& path)
{
    const auto slash = path.lastIndexOfChar ('/');
    const auto name = path.substring (slash + 1);

    if (! name.startsWith ("._") || name.length() <= 2)
        return {};

    return path.substring (0, slash + 1) + name.substring (2);
}

bool holdsCharacterThatChangesTheLine (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (changesTheLine (p.getAndAdvance()))
            return true;

    return false;
}

/** Empty, or why the entry may not be written. */
juce::String entryProblem (const ArchiveEntry& entry, const juce::String& path, const juce::StringArray& bundles)
{
    const auto bundle = path.upToFirstOccurrenceOf ("/", false, false);

    if (unsafeName (entry.name) || path.isEmpty())
        return "has a name that leads out of the folder it is unpacked in";

    // A name that breaks or reorders the lines that show it could pass for another in them.
    if (holdsCharacterThatChangesTheLine (entry.name))
        return "has a name with a control character, a line separator or a mark that reorders text";

    if (entry.kind == ArchiveEntry::link && holdsCharacterThatChangesTheLine (entry.target))
        return "is a link whose target has a control character, a line separator or a mark that reorders text";

    if (const auto beyond = limitProblem (path); beyond.isNotEmpty())
        return beyond;

    if (! bundles.contains (bundle))
        return "lies outside the plug-in's bundles (" + bundles.joinIntoString (", ") + ")";

    if (path == bundle && entry.kind != ArchiveEntry::folder)
        return "stands where a bundle folder should";

    if (entry.kind == ArchiveEntry::special)
        return "is neither a file, a folder nor a link";

    if (entry.kind != ArchiveEntry::link && (entry.mode & unsafeModeBits) != 0)
        return "is setuid, setgid or world-writable";

    return {};
}

/** The resolved path and `entryProblem` of the entries from `first` to `end`, on up to `threads`
    threads, into `checked`. */
void checkBlock (const std::vector<ArchiveEntry>& entries, size_t first, size_t end, const juce::StringArray& bundles,
                 size_t threads, std::vector<std::pair<juce::String, juce::String>>& checked)
{
    // A thread for every thousand entries at least: fewer are checked sooner than a thread starts.
    const auto used = juce::jlimit ((size_t) 1, threads, (end - first) / 1000);
    const auto share = (end - first + used - 1) / used;
    checked.resize (end - first);

    const auto check = [&] (size_t from, size_t to)
    {
        for (auto i = from; i < to; ++i)
        {
            auto path = resolvedName (entries[i].name);
            checked[i - first] = { path, entryProblem (entries[i], path, bundles) };
        }
    };

    std::vector<std::thread> helpers;

    for (auto from = first + share; from < end; from += share)
        helpers.emplace_back (check, from, juce::jmin (end, from + share));

    check (first, juce::jmin (end, first + share));

    for (auto& helper : helpers)
        helper.join();
}

bool sameAsPlanned (const TreeEntry& found, const PlannedTree::Node& node)
{
    switch (node.kind)
    {
        case ArchiveEntry::folder:  return found.type == TreeEntry::folder;
        case ArchiveEntry::file:    return found.type == TreeEntry::file && found.size == node.size && found.hardLinks == 1;
        case ArchiveEntry::link:    return found.type == TreeEntry::link && found.target == node.target;
        case ArchiveEntry::special: break;
    }

    return false;
}
} // namespace

size_t PlannedTree::slotOf (Index parent, std::string_view folded) const
{
    // FNV-1a over the parent's place and the folded name.
    auto hash = (juce::uint64) 14695981039346656037ull ^ parent;

    for (const auto c : folded)
        hash = (hash ^ (juce::uint8) c) * 1099511628211ull;

    const auto mask = slots.size() - 1;

    for (auto at = (size_t) (hash ^ (hash >> 32)) & mask;; at = (at + 1) & mask)
        if (const auto node = slots[at]; node == none || (nodes[node].parent == parent && foldedOf (node) == folded))
            return at;
}

void PlannedTree::grow()
{
    slots.assign (juce::jmax ((size_t) 64, slots.size() * 2), none);

    for (Index node = 0; node < (Index) nodes.size(); ++node)
        slots[slotOf (nodes[node].parent, foldedOf (node))] = node;
}

PlannedTree::Index PlannedTree::childOf (Index parent, std::string_view folded) const
{
    return slots.empty() ? none : slots[slotOf (parent, folded)];
}

PlannedTree::Index PlannedTree::add (Index parent, std::string_view name, std::string_view folded, const Node& fields)
{
    // At most half full, so that a miss ends soon.
    if ((nodes.size() + 1) * 2 > slots.size())
        grow();

    auto node = fields;
    node.parent = parent;
    node.name = (juce::uint32) text.size();
    node.nameBytes = (juce::uint16) name.size();
    text.append (name);

    if (folded == name)
    {
        node.folded = node.name;
    }
    else
    {
        node.folded = (juce::uint32) text.size();
        text.append (folded);
    }

    node.foldedBytes = (juce::uint16) folded.size();
    const auto index = (Index) nodes.size();
    nodes.push_back (std::move (node));
    slots[slotOf (parent, folded)] = index;
    return index;
}

juce::String PlannedTree::pathOf (Index node) const
{
    std::vector<Index> chain;

    for (auto at = node; at != none; at = nodes[at].parent)
        chain.push_back (at);

    std::string path;

    for (auto i = chain.size(); i-- > 0;)
        path.append (i + 1 == chain.size() ? "" : "/").append (nameOf (chain[i]));

    return juce::String::fromUTF8 (path.data(), (int) path.size());
}

PlannedTree::Index PlannedTree::find (const juce::String& path) const
{
    const std::string_view whole (path.toRawUTF8());
    std::string folded;
    auto at = none;

    for (size_t start = 0; start <= whole.size();)
    {
        const auto slash = whole.find ('/', start);
        const auto end = slash == std::string_view::npos ? whole.size() : slash;
        foldName (whole.substr (start, end - start), folded);

        if ((at = childOf (at, folded)) == none)
            return none;

        start = end + 1;
    }

    return at;
}

std::vector<PlannedTree::Index> PlannedTree::depthFirst() const
{
    // Each node's children, in the order they were planned: those of the node at slot s (0 for
    // the bundles, a node's place + 1 for the others) are children[first[s]] to children[first[s + 1]].
    const auto slot = [] (Index parent) { return parent == none ? (size_t) 0 : (size_t) parent + 1; };
    std::vector<Index> first (nodes.size() + 2, 0), children (nodes.size());

    for (const auto& node : nodes)
        ++first[slot (node.parent) + 1];

    for (size_t i = 1; i < first.size(); ++i)
        first[i] += first[i - 1];

    {
        auto next = first;

        for (Index i = 0; i < (Index) nodes.size(); ++i)
            children[next[slot (nodes[i].parent)]++] = i;
    }

    std::vector<Index> order;
    order.reserve (nodes.size());
    std::vector<std::pair<size_t, size_t>> stack { { first[0], first[1] } };

    while (! stack.empty())
    {
        auto& [next, end] = stack.back();

        if (next == end)
        {
            stack.pop_back();
            continue;
        }

        const auto node = children[next++];
        order.push_back (node);
        stack.emplace_back (first[slot (node)], first[slot (node) + 1]);
    }

    return order;
}

juce::int64 PlannedTree::bytesOnDisk() const
{
    juce::int64 bytes = 0;

    for (const auto& node : nodes)
        bytes += (node.size + blockSize - 1) / blockSize * blockSize + blockSize;

    return bytes;
}

std::optional<PlannedTree> plannedTree (const std::vector<ArchiveEntry>& entries, const juce::StringArray& bundles,
                                        juce::String* why, const std::atomic<bool>* stop)
{
    const auto refuse = [why] (const juce::String& problem) -> std::optional<PlannedTree>
    {
        if (why != nullptr)
            *why = problem;

        return std::nullopt;
    };

    PlannedTree tree;
    Planner planner (tree);
    std::vector<bool> seen ((size_t) bundles.size(), false);
    std::vector<std::pair<size_t, juce::String>> companions;  // each entry's and the path it belongs to

    // Each entry's own checks need nothing of the others: a block of them is checked on several
    // threads, then planned in order.
    constexpr size_t checkedAtOnce = 8192;
    const auto threads = (size_t) juce::jlimit (1, 8, usableCores());
    std::vector<std::pair<juce::String, juce::String>> checked;     // each entry's path and problem

    for (size_t index = 0; index < entries.size(); ++index)
    {
        const auto& entry = entries[index];

        if (stop != nullptr && stop->load())
            return refuse ("the installation was stopped");

        if (index % checkedAtOnce == 0)
            checkBlock (entries, index, juce::jmin (entries.size(), index + checkedAtOnce), bundles, threads, checked);

        const auto& path = checked[index % checkedAtOnce].first;
        auto problem = checked[index % checkedAtOnce].second;

        if (const auto of = companionOf (path); problem.isEmpty() && of.isNotEmpty())
        {
            if (entry.kind != ArchiveEntry::file || entry.size > companionLimit)
                problem = "is named as an AppleDouble companion (._) but is not a file of at most " + countOf ((int) companionLimit) + " bytes";
            else
                companions.emplace_back (index, of);

            if (problem.isEmpty())
                continue;
        }

        if (problem.isEmpty())
            problem = planner.add (path, entry, index);

        if (problem.isNotEmpty())
            return refuse (describeEntry (entry) + " " + problem);

        seen[(size_t) bundles.indexOf (path.upToFirstOccurrenceOf ("/", false, false))] = true;
    }

    if (std::find (seen.begin(), seen.end(), false) != seen.end())
        return refuse ("the package does not hold every bundle of the plug-in (" + bundles.joinIntoString (", ") + ")");

    for (const auto& [entry, of] : companions)
    {
        const auto node = tree.find (of);

        if (node == PlannedTree::none || tree.pathOf (node) != of)
            return refuse (describeEntry (entries[entry]) + " is an AppleDouble companion of " + quoted (of)
                           + ", which the package does not hold");

        if (tree.nodes[node].kind == ArchiveEntry::link)
            return refuse (describeEntry (entries[entry]) + " is an AppleDouble companion of the link " + quoted (of)
                           + "; a link's attributes are not kept");

        tree.companions.push_back ({ entry, node });
    }

    const LinkAt linkAt = [&tree] (const juce::String& path) -> std::optional<juce::String>
    {
        const auto node = tree.find (path);

        if (node == PlannedTree::none || tree.nodes[node].kind != ArchiveEntry::link)
            return std::nullopt;

        return tree.nodes[node].target;
    };

    for (PlannedTree::Index node = 0; node < (PlannedTree::Index) tree.nodes.size(); ++node)
        if (const auto& planned = tree.nodes[node]; planned.kind == ArchiveEntry::link)
            if (const auto path = tree.pathOf (node); ! staysInBundle (path, planned.target, linkAt))
                return refuse ("the link " + quoted (path) + " -> " + quoted (planned.target) + " leads out of its bundle");

    return tree;
}

namespace
{
/** Finds the planned node of each path a listing gives, as spelled on a volume of `form`, and
    counts them; one per thread. */
class Matcher
{
public:
    Matcher (const PlannedTree& t, NameForm f) : tree (t), form (f) {}

    /** Whether the entry is its node as planned; each link with the target it was planned with,
        so that it resolves through the same links as in the plan, where it stayed inside its bundle. */
    bool matches (const TreeEntry& entry)
    {
        const auto slash = entry.path.lastIndexOfChar ('/');
        auto parent = PlannedTree::none;

        if (slash >= 0)
        {
            // Entries come folder by folder: the one before was most likely in the same.
            if (const auto inFolder = entry.path.substring (0, slash); inFolder != lastFolder || lastFolderNode == PlannedTree::none)
            {
                lastFolder = inFolder;
                lastFolderNode = tree.find (inFolder);

                if (lastFolderNode != PlannedTree::none && asGivenBack (form, tree.pathOf (lastFolderNode)) != inFolder)
                    lastFolderNode = PlannedTree::none;
            }

            if ((parent = lastFolderNode) == PlannedTree::none)
                return false;
        }

        const auto name = entry.path.substring (slash + 1);
        foldName (name.toRawUTF8(), folded);
        const auto node = tree.childOf (parent, folded);

        return ++found <= tree.nodes.size() && node != PlannedTree::none && spelledAs (tree.nameOf (node), name)
            && sameAsPlanned (entry, tree.nodes[node])
            && (entry.type == TreeEntry::link || (entry.mode & unsafeModeBits) == 0);
    }

    /** Whether a planned name is spelled as `found` on the volume. */
    bool spelledAs (std::string_view planned, const juce::String& found) const
    {
        return asGivenBack (form, juce::String::fromUTF8 (planned.data(), (int) planned.size())) == found;
    }

    size_t found = 0;

private:
    const PlannedTree& tree;
    NameForm form;
    juce::String lastFolder;
    PlannedTree::Index lastFolderNode = PlannedTree::none;
    std::string folded;
};
} // namespace

bool holdsExactly (const OwnFolder& folder, const PlannedTree& tree)
{
    if (! folder.isOpen())
        return false;

    // A volume that decomposes names gives back another spelling of the same name, which folds
    // as the planned one does. As many paths as nodes, each spelled as its node's: all are there.
    const auto form = nameFormOf (folder.path());
    const auto names = folder.names();
    juce::StringArray bundles;

    for (PlannedTree::Index node = 0; node < (PlannedTree::Index) tree.nodes.size(); ++node)
        if (tree.nodes[node].parent == PlannedTree::none)
            bundles.add (asGivenBack (form, tree.pathOf (node)));

    if (names.size() != bundles.size())
        return false;

    for (const auto& bundle : bundles)
        if (! names.contains (bundle))
            return false;

    // On several threads, each with its own matcher: most of a listing's time is the disk's.
    std::vector<Matcher> matchers ((size_t) listingThreads(), Matcher (tree, form));
    std::vector<char> held;

    for (const auto& bundle : bundles)
        held.push_back (folder.visitTreeOf (bundle, (int) matchers.size(),
                                            [&matchers] (const TreeEntry& entry, int thread) { return matchers[(size_t) thread].matches (entry); }));

    size_t found = 0;

    for (const auto& matcher : matchers)
        found += matcher.found;

    return std::find (held.begin(), held.end(), 0) == held.end() && found == tree.nodes.size();
}

} // namespace manager
