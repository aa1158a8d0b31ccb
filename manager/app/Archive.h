#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace manager
{

/** One entry of a zip archive as both of its directories agree it is. */
struct ArchiveEntry
{
    enum Kind : juce::uint8 { file, folder, link, special };

    // Widest first, so that the hundreds of thousands a package may hold take no padding.
    juce::String name;          // as stored, a folder's with its trailing "/"
    juce::String target;        // a link's target
    juce::int64 size = 0;       // its bytes once extracted
    juce::int64 dataOffset = 0; // where its data begins in the archive
    juce::int64 compressedSize = 0;
    juce::uint32 mode = 0;      // the permission bits stored with it; 0 when none are
    int index = 0;              // its place in the central directory, from 0
    juce::uint32 crc = 0;
    Kind kind = file;
    bool deflated = false;
};

/** An archive's entries, or why it was refused. */
struct ArchiveContents
{
    std::vector<ArchiveEntry> entries;
    juce::String problem;       // empty when the archive was read

    bool isValid() const { return problem.isEmpty(); }
};

/** Every entry of a zip archive, read the way any extraction tool could read it and refused
    unless all those ways agree: the central directory and the local headers name the same
    entries in the same order with the same sizes (a local header's zero where a data
    descriptor follows is taken from the directory), nothing lies between or around them, and no
    record exists that another reader would take instead (a second directory, a record hidden in
    the end record's comment, a path in an extra field). Zip64 records and fields are read where
    the plain ones send a reader to them, and must agree with every plain value they stand beside. A link's and a folder's data
    is read and checked here; a file's only as it is written (see `EntryReader`). */
ArchiveContents readArchive (const juce::File& zip);

/** One record of an archive's central directory, as stored. */
struct DirectoryRecord
{
    juce::MemoryBlock name;
    juce::uint16 versionNeeded = 0, flags = 0, method = 0, time = 0, date = 0;
    juce::uint32 crc = 0;
    juce::uint64 compressedSize = 0, size = 0;
    juce::uint64 offset = 0;    // of its local header
    juce::MemoryBlock extra;
};

/** An archive's central directory, where it begins, or why it was refused. */
struct ArchiveDirectory
{
    std::vector<DirectoryRecord> records;
    juce::int64 start = 0;
    juce::String problem;
};

/** The central directory of an archive of `fileSize` bytes and the end records that place it,
    read from `in` as strictly as `readArchive` reads them, without the entries they point to.
    `in` may hold only the archive's tail: a read it cannot serve is a problem like any other. */
ArchiveDirectory readDirectory (juce::InputStream& in, juce::int64 fileSize);

/** An entry named for a person reading a reason: "entry 3 'Tarvo Verb.vst3/Contents/x'". */
juce::String describeEntry (const ArchiveEntry& entry);

/** Whether a character would change how a line reads rather than stand in it: a control
    character (C0, DEL, C1), a line or paragraph separator, or a mark that reorders text
    (bidirectional embeddings, overrides and isolates). No name or link target may hold one. */
bool changesTheLine (juce::juce_wchar c);

/** Outside text as a reason line quotes it: in single quotes, each character `changesTheLine`
    finds, a quote and a backslash written as an escape (\u{202E}, \', \\), and cut short, with
    its length, beyond what a line shows. */
juce::String quoted (const juce::String& text);

/** The same with every character outside ASCII escaped too, for names that differ only in how
    they are spelled in Unicode. */
juce::String spelledOut (const juce::String& text);

/** Reads the data of one file entry of an archive at a time, inflating it once and checking its
    size and checksum as the bytes come out; the pieces go to the caller as they are made. Its
    buffers are kept from one entry to the next. Entries whose compressed and inflated bytes both
    fit `wholeLimit` are inflated in one call, larger ones streamed in pieces. */
class EntryReader
{
public:
    enum Outcome { done, corrupt, unwritable, cancelled };

    struct Result
    {
        Outcome outcome = done;
        juce::String problem;
    };

    /** Takes each piece in order; false when it cannot be written. */
    using Sink = std::function<bool (const void* bytes, size_t count)>;

    EntryReader (const juce::File& zip, size_t wholeLimit);
    ~EntryReader();

    /** The entry's bytes to `sink`, `cancel` (when given) checked between pieces. */
    Result read (const ArchiveEntry& entry, const Sink& sink, const std::atomic<bool>* cancel);

    /** The memory one reader may hold at once beside `wholeLimit`. */
    static size_t streamingBytes();

private:
    struct State;
    std::unique_ptr<State> state;
};

/** An entry name as it is written on disk: "." and empty parts dropped, no trailing
    "/". Empty when the name has a ".." part or resolves to nothing. */
juce::String resolvedName (const juce::String& name);

} // namespace manager
