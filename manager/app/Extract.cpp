#include "Extract.h"
#include "AppleDouble.h"
#include "Errors.h"
#include "platform/Cores.h"
#include "platform/TreeWriter.h"
#include <algorithm>
#include <mutex>
#include <thread>

namespace manager
{

namespace
{
// Read and execute for all, write for the owner only: whatever else an archive asks for.
constexpr juce::uint32 allowedBits = 0755;
constexpr int threadLimit = 8;

juce::uint32 fileMode (juce::uint32 stored)   { return ((stored != 0 ? stored : 0644) & allowedBits) | 0600; }
juce::uint32 folderMode (juce::uint32 stored) { return ((stored != 0 ? stored : 0755) & allowedBits) | 0700; }

/** The first failure any thread meets; the others see `stop` at their next piece. */
class Failure
{
public:
    void set (const juce::String& code, const juce::String& problem)
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (first.code.isEmpty())
            first = { code, problem };

        stop = true;
    }

    Extracted result() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return first;
    }

    std::atomic<bool> stop { false };

private:
    mutable std::mutex lock;
    Extracted first;
};

/** The file entries in the order they are handed out, in units a thread takes at a time: one
    large file, or a run of small ones in one folder, so that threads seldom make files in one
    folder at once (the disk makes one folder's files one after the other) and each walks from
    one folder to the next a step at a time. */
struct Files
{
    struct Unit
    {
        size_t first = 0, count = 0;    // the files of `order` it holds
        juce::int64 bytes = 0;          // their compressed bytes
    };

    std::vector<PlannedTree::Index> order;
    std::vector<Unit> units;
    std::atomic<size_t> next { 0 };
};

bool cancelled (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load();
}

/** Writes one file entry; false once anything failed, here or elsewhere. */
bool writeFile (const ArchiveEntry& entry, const juce::String& path, EntryReader& reader, TreeWriter& writer,
                TreeWriter::Walk& walk, const std::atomic<bool>* cancel, Failure& failure)
{
    auto file = writer.createFile (walk, path);

    if (! file.isValid())
    {
        failure.set (errors::installFailed, "could not make " + quoted (path) + ": " + TreeWriter::lastError());
        return false;
    }

    juce::String writeError;
    const auto read = reader.read (entry, [&] (const void* bytes, size_t count)
    {
        if (cancelled (cancel))
            failure.set (errors::cancelled, "the installation was stopped");

        if (file.write (bytes, count))
            return true;

        writeError = TreeWriter::lastError();
        return false;
    }, &failure.stop);

    switch (read.outcome)
    {
        case EntryReader::done:       break;
        case EntryReader::cancelled:  return false; // whoever stopped it said why
        case EntryReader::corrupt:    failure.set (errors::corruptDownload, read.problem); return false;
        case EntryReader::unwritable: failure.set (errors::installFailed, writeError.isEmpty() ? read.problem
                                                                          : "could not write " + quoted (path) + ": " + writeError);
                                      return false;
    }

    if (! file.finish (fileMode (entry.mode)))
    {
        failure.set (errors::installFailed, "could not write " + quoted (path) + ": " + TreeWriter::lastError());
        return false;
    }

    return true;
}

void writeFiles (const juce::File& zip, const ArchiveContents& contents, const PlannedTree& tree, size_t wholeLimit,
                 Files& files, TreeWriter& writer, const std::atomic<bool>* cancel, Failure& failure)
{
    EntryReader reader (zip, wholeLimit);
    TreeWriter::Walk walk;

    while (! failure.stop)
    {
        const auto unit = files.next++;

        if (unit >= files.units.size())
            return;

        for (auto i = files.units[unit].first; i < files.units[unit].first + files.units[unit].count; ++i)
        {
            if (cancelled (cancel))
            {
                failure.set (errors::cancelled, "the installation was stopped");
                return;
            }

            const auto node = files.order[i];
            const auto& entry = contents.entries[tree.nodes[node].entry];
            const auto path = tree.pathOf (node);

            // Nearly always its name as stored: the stamps recorded by path then share its text.
            if (! writeFile (entry, path == entry.name ? entry.name : path, reader, writer, walk, cancel, failure))
                return;
        }
    }
}

/** The files of the tree in units: each large file alone, the largest first, then runs of small
    ones, the first run of each folder before the second of any. */
void divide (const ArchiveContents& contents, const PlannedTree& tree, const std::vector<PlannedTree::Index>& order, Files& files)
{
    // Whatever the disk's speed, a file this large takes longer to write than to make.
    constexpr juce::int64 largeBytes = 1 << 20;
    constexpr size_t runLimit = 32;

    std::vector<std::pair<size_t, Files::Unit>> runs;   // each run's place among its folder's runs
    std::vector<Files::Unit> large;
    auto parent = PlannedTree::none;
    size_t rank = 0;

    for (const auto node : order)
    {
        if (tree.nodes[node].kind != ArchiveEntry::file)
            continue;

        const auto bytes = contents.entries[tree.nodes[node].entry].compressedSize;
        const auto at = files.order.size();
        files.order.push_back (node);

        if (bytes >= largeBytes)
        {
            large.push_back ({ at, 1, bytes });
            continue;
        }

        const auto sameFolder = tree.nodes[node].parent == parent;
        parent = tree.nodes[node].parent;

        if (! runs.empty() && sameFolder && runs.back().second.first + runs.back().second.count == at && runs.back().second.count < runLimit)
        {
            runs.back().second.count++;
            runs.back().second.bytes += bytes;
            continue;
        }

        rank = sameFolder ? rank + 1 : 0;
        runs.push_back ({ rank, { at, 1, bytes } });
    }

    std::stable_sort (large.begin(), large.end(), [] (const auto& a, const auto& b) { return a.bytes > b.bytes; });
    std::stable_sort (runs.begin(), runs.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    files.units = std::move (large);

    for (const auto& run : runs)
        files.units.push_back (run.second);
}

/** Inflates and writes every file entry on up to `threads` threads, this one among them. */
void writeAllFiles (const juce::File& zip, const ArchiveContents& contents, const PlannedTree& tree,
                    const std::vector<PlannedTree::Index>& order, TreeWriter& writer, const ExtractControl& control, Failure& failure)
{
    Files files;
    divide (contents, tree, order, files);

    const auto wanted = control.threads > 0 ? control.threads : usableCores();
    const auto threads = (size_t) juce::jlimit (1, juce::jmax (1, (int) files.units.size()), juce::jmin (wanted, threadLimit));
    const auto share = control.memoryBudget / threads;
    const auto wholeLimit = share > EntryReader::streamingBytes() ? share - EntryReader::streamingBytes() : 0;

    std::vector<std::thread> helpers;

    for (size_t i = 1; i < threads; ++i)
        helpers.emplace_back ([&] { writeFiles (zip, contents, tree, wholeLimit, files, writer, control.cancel, failure); });

    writeFiles (zip, contents, tree, wholeLimit, files, writer, control.cancel, failure);

    for (auto& helper : helpers)
        helper.join();
}

Extracted writeTree (const juce::File& zip, const ArchiveContents& contents, const PlannedTree& tree,
                     TreeWriter& writer, const ExtractControl& control)
{
    const auto failed = [] (const juce::String& what) { return Extracted { errors::installFailed, what + ": " + TreeWriter::lastError(), {} }; };
    const Extracted stopped { errors::cancelled, "the installation was stopped", {} };
    const auto order = tree.depthFirst();

    for (const auto node : order)
    {
        if (cancelled (control.cancel))
            return stopped;

        if (tree.nodes[node].kind == ArchiveEntry::folder && ! writer.makeFolder (tree.pathOf (node)))
            return failed ("could not make the folder " + quoted (tree.pathOf (node)));
    }

    Failure failure;
    writeAllFiles (zip, contents, tree, order, writer, control, failure);

    if (auto result = failure.result(); result.code.isNotEmpty())
        return result;

    if (cancelled (control.cancel))
        return stopped;

    // Links come last: no file is ever made through one.
    for (const auto node : order)
        if (tree.nodes[node].kind == ArchiveEntry::link && ! writer.makeLink (tree.pathOf (node), tree.nodes[node].target))
            return failed ("could not make the link " + quoted (tree.pathOf (node)));

    Extracted result;

    for (const auto& companion : tree.companions)
    {
        const auto& entry = contents.entries[companion.entry];
        juce::MemoryBlock data;
        EntryReader reader (zip, 4 << 20);
        const auto read = reader.read (entry, [&data] (const void* bytes, size_t count) { data.append (bytes, count); return true; },
                                       control.cancel);

        if (read.outcome == EntryReader::cancelled)
            return stopped;

        if (read.outcome != EntryReader::done)
            return { errors::corruptDownload, read.problem, {} };

        juce::String why;
        const auto attributes = appleDoubleAttributes (data, why);

        if (! attributes.has_value())
            return { errors::corruptDownload, describeEntry (entry) + " " + why, {} };

        if (! TreeWriter::keepsAttributes())
        {
            ++result.companionsDropped;
            continue;
        }

        const auto of = tree.pathOf (companion.of);

        for (const auto& attribute : *attributes)
            if (! writer.setAttribute (of, attribute.name, attribute.value))
                return failed ("could not give " + quoted (of) + " the attribute " + quoted (attribute.name));
    }

    for (const auto node : order)
        if (tree.nodes[node].kind == ArchiveEntry::folder && ! writer.setFolderMode (tree.pathOf (node), folderMode (tree.nodes[node].mode)))
            return failed ("could not set the permissions of " + quoted (tree.pathOf (node)));

    return result;
}
} // namespace

Extracted extractTree (const juce::File& zip, const ArchiveContents& contents, const PlannedTree& tree,
                       const OwnFolder& parent, const juce::String& name, const ExtractControl& control)
{
    Extracted result;

    {
        TreeWriter writer (parent, name);

        if (! writer.isValid())
            return { errors::installFailed, "could not make the folder " + parent.path().getChildFile (name).getFullPathName()
                                              + ": " + TreeWriter::lastError(), {} };

        result = writeTree (zip, contents, tree, writer, control);

        if (result.code.isEmpty())
            result.written = writer.takeStamps();
    }

    if (result.code.isNotEmpty())
        parent.remove (name);

    return result;
}

} // namespace manager
