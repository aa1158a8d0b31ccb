#include "Archive.h"
#include "platform/FileKinds.h"
#include <algorithm>
#include <zlib.h>

namespace manager
{

namespace
{
constexpr juce::uint32 localSignature = 0x04034b50;
constexpr juce::uint32 centralSignature = 0x02014b50;
constexpr juce::uint32 endSignature = 0x06054b50;
constexpr juce::uint32 zip64LocatorSignature = 0x07064b50;
constexpr juce::uint32 descriptorSignature = 0x08074b50;

constexpr int endRecordSize = 22;
constexpr int zip64LocatorSize = 20;
constexpr int localHeaderSize = 30;
constexpr int centralHeaderSize = 46;
constexpr int maxCommentSize = 0xffff;
constexpr juce::int64 directoryLimit = 64 << 20;
constexpr juce::int64 linkTargetLimit = 4096;
constexpr size_t chunkSize = 1 << 18;

constexpr juce::uint16 storedMethod = 0;
constexpr juce::uint16 deflatedMethod = 8;
constexpr juce::uint16 encryptedFlags = 0x0001 | 0x0040 | 0x2000;
constexpr juce::uint16 descriptorFlag = 0x0008;
constexpr juce::uint32 zip64Marker = 0xffffffff;
constexpr juce::uint32 dosFolderAttribute = 0x10;

// Extra fields that carry only times and owners. Any other may hold what some reader takes
// instead of the headers: a Zip64 size, a Unicode path, a mode, a link target.
constexpr juce::uint16 harmlessExtras[] = { 0x000a, 0x5455, 0x5855, 0x7855, 0x7875 };

/** What the central directory says of one entry. */
struct Record
{
    juce::MemoryBlock name;
    juce::uint16 flags = 0;
    juce::uint16 method = 0;
    juce::uint32 crc = 0;
    juce::uint32 compressedSize = 0;
    juce::uint32 size = 0;
    juce::uint32 offset = 0;
    juce::uint32 attributes = 0;
};

juce::uint16 read16 (const juce::uint8* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }
juce::uint32 read32 (const juce::uint8* p) { return (juce::uint32) read16 (p) | ((juce::uint32) read16 (p + 2) << 16); }

bool readExactly (juce::InputStream& in, void* destination, size_t count)
{
    return in.read (destination, count) == (int) count;
}

bool harmlessExtraFields (const juce::uint8* p, size_t length)
{
    while (length > 0)
    {
        if (length < 4 || 4 + (size_t) read16 (p + 2) > length)
            return false;

        if (std::find (std::begin (harmlessExtras), std::end (harmlessExtras), read16 (p)) == std::end (harmlessExtras))
            return false;

        const auto fieldLength = 4 + (size_t) read16 (p + 2);
        p += fieldLength;
        length -= fieldLength;
    }

    return true;
}

/** Printable UTF-8: a name or link target with a control character or a NUL means something
    else to some reader. */
bool acceptableName (const juce::MemoryBlock& name)
{
    const auto* bytes = static_cast<const juce::uint8*> (name.getData());

    for (size_t i = 0; i < name.getSize(); ++i)
        if (bytes[i] < 0x20 || bytes[i] == 0x7f)
            return false;

    return name.getSize() > 0
        && juce::CharPointer_UTF8::isValidString (static_cast<const char*> (name.getData()), (int) name.getSize());
}

juce::String textOf (const juce::MemoryBlock& name)
{
    return juce::String::fromUTF8 (static_cast<const char*> (name.getData()), (int) name.getSize());
}

/** The one end record of the archive: the last 22 bytes and its comment fill the file exactly.
    Two candidates that both could be it are refused. */
std::optional<juce::int64> endRecordOffset (juce::FileInputStream& in, juce::int64 fileSize)
{
    const auto tailSize = juce::jmin (fileSize, (juce::int64) endRecordSize + maxCommentSize);
    juce::MemoryBlock tail ((size_t) tailSize);

    if (! in.setPosition (fileSize - tailSize) || ! readExactly (in, tail.getData(), (size_t) tailSize))
        return std::nullopt;

    const auto* bytes = static_cast<const juce::uint8*> (tail.getData());
    std::optional<juce::int64> found;

    for (auto i = tailSize - endRecordSize; i >= 0; --i)
    {
        if (read32 (bytes + i) != endSignature || i + endRecordSize + read16 (bytes + i + 20) != tailSize)
            continue;

        if (found.has_value())
            return std::nullopt;

        found = fileSize - tailSize + i;
    }

    return found;
}

/** Not encrypted, stored or deflated, no Zip64 marker, a printable name. A stored entry's data
    has no end of its own: one followed by a descriptor could only be found by searching for the
    descriptor, which the data may hold too. */
bool acceptableRecord (const Record& record)
{
    const auto stored = record.method == storedMethod;

    return (record.flags & encryptedFlags) == 0
        && (stored || record.method == deflatedMethod)
        && (! stored || (record.compressedSize == record.size && (record.flags & descriptorFlag) == 0))
        && record.compressedSize != zip64Marker && record.size != zip64Marker && record.offset != zip64Marker
        && acceptableName (record.name);
}

/** The central directory's records, all of them and nothing else in its stated size. */
std::optional<std::vector<Record>> centralRecords (const juce::uint8* p, size_t size, int count)
{
    std::vector<Record> records;

    for (size_t at = 0; at < size;)
    {
        if (size - at < (size_t) centralHeaderSize || read32 (p + at) != centralSignature)
            return std::nullopt;

        const auto* header = p + at;
        const auto nameLength = (size_t) read16 (header + 28);
        const auto extraLength = (size_t) read16 (header + 30);
        const auto commentLength = (size_t) read16 (header + 32);

        if (size - at - centralHeaderSize < nameLength + extraLength + commentLength || read16 (header + 34) != 0)
            return std::nullopt;

        Record record;
        record.flags = read16 (header + 8);
        record.method = read16 (header + 10);
        record.crc = read32 (header + 16);
        record.compressedSize = read32 (header + 20);
        record.size = read32 (header + 24);
        record.attributes = read32 (header + 38);
        record.offset = read32 (header + 42);
        record.name.append (header + centralHeaderSize, nameLength);

        if (! acceptableRecord (record) || ! harmlessExtraFields (header + centralHeaderSize + nameLength, extraLength))
            return std::nullopt;

        records.push_back (std::move (record));
        at += centralHeaderSize + nameLength + extraLength + commentLength;
    }

    if ((int) records.size() != count)
        return std::nullopt;

    return records;
}

/** The central directory, which must end right where the end record begins: no Zip64 record,
    no second directory and no other bytes between them. */
std::optional<std::vector<Record>> centralDirectory (juce::FileInputStream& in, juce::int64 fileSize, juce::int64& directoryStart)
{
    const auto end = endRecordOffset (in, fileSize);
    juce::uint8 endRecord[endRecordSize];

    if (! end.has_value() || ! in.setPosition (*end) || ! readExactly (in, endRecord, sizeof (endRecord)))
        return std::nullopt;

    const auto entries = read16 (endRecord + 10);
    const auto size = read32 (endRecord + 12);
    directoryStart = read32 (endRecord + 16);

    if (read16 (endRecord + 4) != 0 || read16 (endRecord + 6) != 0 || read16 (endRecord + 8) != entries
        || entries == 0 || entries == 0xffff || directoryStart + size != *end || size > directoryLimit)
        return std::nullopt;

    if (*end >= zip64LocatorSize)
    {
        juce::uint8 locator[4];

        if (! in.setPosition (*end - zip64LocatorSize) || ! readExactly (in, locator, sizeof (locator))
            || read32 (locator) == zip64LocatorSignature)
            return std::nullopt;
    }

    juce::MemoryBlock directory (size);

    if (! in.setPosition (directoryStart) || ! readExactly (in, directory.getData(), size))
        return std::nullopt;

    return centralRecords (static_cast<const juce::uint8*> (directory.getData()), size, entries);
}

/** The entry's local header says what its central record says. A header written before the
    sizes were known may leave them zero, as long as a data descriptor follows. */
bool localHeaderAgrees (juce::InputStream& in, const Record& record)
{
    juce::uint8 header[localHeaderSize];

    if (! readExactly (in, header, sizeof (header)) || read32 (header) != localSignature)
        return false;

    const auto unknownSizes = (record.flags & descriptorFlag) != 0
                           && read32 (header + 14) == 0 && read32 (header + 18) == 0 && read32 (header + 22) == 0;
    const auto sameSizes = read32 (header + 14) == record.crc && read32 (header + 18) == record.compressedSize
                        && read32 (header + 22) == record.size;

    if (read16 (header + 6) != record.flags || read16 (header + 8) != record.method || ! (sameSizes || unknownSizes))
        return false;

    juce::MemoryBlock name (read16 (header + 26)), extra (read16 (header + 28));

    return readExactly (in, name.getData(), name.getSize()) && readExactly (in, extra.getData(), extra.getSize())
        && name == record.name
        && harmlessExtraFields (static_cast<const juce::uint8*> (extra.getData()), extra.getSize());
}

/** Counts and checksums an entry's bytes as they come out, keeping the first few, and stops
    them at the size the entry states. */
struct Output
{
    Output (juce::int64 limitToUse, size_t keepToUse) : limit (limitToUse), keep (keepToUse) {}

    bool add (const Bytef* bytes, size_t count)
    {
        produced += (juce::int64) count;

        if (produced > limit)
            return false;

        crc = crc32 (crc, bytes, (uInt) count);
        kept.append (bytes, juce::jmin (count, keep - juce::jmin (keep, kept.getSize())));
        return true;
    }

    juce::int64 limit;
    size_t keep;
    juce::int64 produced = 0;
    uLong crc = crc32 (0, nullptr, 0);
    juce::MemoryBlock kept;
};

bool storedAgrees (juce::InputStream& in, const Record& record, Output& out)
{
    juce::HeapBlock<Bytef> input (chunkSize);

    for (auto remaining = (juce::int64) record.compressedSize; remaining > 0;)
    {
        const auto count = (size_t) juce::jmin (remaining, (juce::int64) chunkSize);

        if (! readExactly (in, input, count) || ! out.add (input, count))
            return false;

        remaining -= (juce::int64) count;
    }

    return true;
}

/** The deflated stream must end exactly with its last stated compressed byte, so that a reader
    that finds the entry's end by inflating finds the same end. */
bool deflatedAgrees (juce::InputStream& in, const Record& record, Output& out)
{
    z_stream stream {};

    if (inflateInit2 (&stream, -MAX_WBITS) != Z_OK)
        return false;

    juce::HeapBlock<Bytef> input (chunkSize), output (chunkSize);
    auto remaining = (juce::int64) record.compressedSize;
    auto status = Z_OK;

    while (status == Z_OK && remaining > 0)
    {
        const auto count = (size_t) juce::jmin (remaining, (juce::int64) chunkSize);

        if (! readExactly (in, input, count))
            break;

        remaining -= (juce::int64) count;
        stream.next_in = input;
        stream.avail_in = (uInt) count;

        do
        {
            stream.next_out = output;
            stream.avail_out = (uInt) chunkSize;
            status = inflate (&stream, Z_NO_FLUSH);

            if (! out.add (output, chunkSize - stream.avail_out))
                status = Z_DATA_ERROR;
        } while (status == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));

        if (status == Z_BUF_ERROR) // it only wants more input
            status = Z_OK;
    }

    const auto ended = status == Z_STREAM_END && stream.avail_in == 0 && remaining == 0;
    inflateEnd (&stream);
    return ended;
}

/** Whether the entry's data yields exactly the bytes and checksum its record states. A stored
    file is passed over unread: its bytes are the file's, so its size cannot lie, the extraction
    tool checks its checksum, and a large package is not read twice. */
bool dataAgrees (juce::InputStream& in, const Record& record, Output& out, bool isLink)
{
    if (record.method == storedMethod && ! isLink)
        return in.setPosition (in.getPosition() + record.compressedSize);

    const auto read = record.method == deflatedMethod ? deflatedAgrees (in, record, out) : storedAgrees (in, record, out);
    return read && out.produced == (juce::int64) record.size && out.crc == record.crc;
}

/** A descriptor after the data, with or without its signature, repeats the central record. */
bool descriptorAgrees (juce::InputStream& in, const Record& record)
{
    juce::uint8 words[16];

    if (! readExactly (in, words, 12))
        return false;

    const auto* values = words;

    if (read32 (words) == descriptorSignature)
    {
        if (! readExactly (in, words + 12, 4))
            return false;

        values = words + 4;
    }

    return read32 (values) == record.crc && read32 (values + 4) == record.compressedSize && read32 (values + 8) == record.size;
}

ArchiveEntry entryOf (const Record& record)
{
    ArchiveEntry entry;
    entry.name = textOf (record.name);
    entry.size = record.size;

    const auto unixMode = record.attributes >> 16;
    const auto type = unixMode & 0170000;
    const auto endsAsFolder = entry.name.endsWithChar ('/');
    entry.mode = unixMode & 07777;

    if (type == 0120000)
        entry.kind = endsAsFolder ? ArchiveEntry::special : ArchiveEntry::link;
    else if (type == 0040000 || ((type == 0 || type == 0100000) && endsAsFolder)
             || (unixMode == 0 && (record.attributes & dosFolderAttribute) != 0))
        entry.kind = ArchiveEntry::folder;
    else if (type == 0 || type == 0100000)
        entry.kind = ArchiveEntry::file;
    else
        entry.kind = ArchiveEntry::special;

    return entry;
}

/** Walks the file from its first byte: each entry's local header where its record says, its
    data, its descriptor, and the next entry right after; the last one ends where the central
    directory begins. */
std::optional<std::vector<ArchiveEntry>> entriesInOrder (const juce::File& zip, const std::vector<Record>& records,
                                                         juce::int64 directoryStart)
{
    juce::FileInputStream file (zip);
    juce::BufferedInputStream in (file, (int) chunkSize);
    std::vector<ArchiveEntry> entries;

    if (file.failedToOpen())
        return std::nullopt;

    for (const auto& record : records)
    {
        auto entry = entryOf (record);
        const auto isLink = entry.kind == ArchiveEntry::link;
        Output out (record.size, isLink ? (size_t) linkTargetLimit : 0);

        if (in.getPosition() != record.offset || ! localHeaderAgrees (in, record)
            || (isLink && entry.size > linkTargetLimit) || (entry.kind == ArchiveEntry::folder && entry.size != 0)
            || ! dataAgrees (in, record, out, isLink)
            || ((record.flags & descriptorFlag) != 0 && ! descriptorAgrees (in, record))
            || (isLink && ! acceptableName (out.kept)))
            return std::nullopt;

        entry.target = textOf (out.kept);
        entries.push_back (std::move (entry));
    }

    if (in.getPosition() != directoryStart)
        return std::nullopt;

    return entries;
}
} // namespace

std::optional<std::vector<ArchiveEntry>> readArchive (const juce::File& zip)
{
    if (! isRegularFile (zip))
        return std::nullopt;

    juce::FileInputStream in (zip);
    juce::int64 directoryStart = 0;

    if (in.failedToOpen())
        return std::nullopt;

    const auto records = centralDirectory (in, in.getTotalLength(), directoryStart);

    if (! records.has_value())
        return std::nullopt;

    return entriesInOrder (zip, *records, directoryStart);
}

juce::String resolvedName (const juce::String& name)
{
    juce::StringArray parts;

    for (const auto& part : juce::StringArray::fromTokens (name, "/", ""))
    {
        if (part == "..")
            return {};

        if (part.isNotEmpty() && part != ".")
            parts.add (part);
    }

    return parts.joinIntoString ("/");
}

} // namespace manager
