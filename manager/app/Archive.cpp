#include "Archive.h"
#include "platform/Cores.h"
#include "platform/FileKinds.h"
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <libdeflate.h>

#if BREVATON_HAVE_ISAL
 #include <isa-l/igzip_lib.h>
#else
 #include <zlib.h>
#endif

namespace manager
{

namespace
{
constexpr juce::uint32 localSignature = 0x04034b50;
constexpr juce::uint32 centralSignature = 0x02014b50;
constexpr juce::uint32 endSignature = 0x06054b50;
constexpr juce::uint32 zip64EndSignature = 0x06064b50;
constexpr juce::uint32 zip64LocatorSignature = 0x07064b50;
constexpr juce::uint32 descriptorSignature = 0x08074b50;

constexpr int endRecordSize = 22;
constexpr int zip64LocatorSize = 20;
constexpr int zip64EndSize = 56;
constexpr int localHeaderSize = 30;
constexpr int centralHeaderSize = 46;
constexpr int maxCommentSize = 0xffff;
constexpr juce::int64 directoryLimit = 64 << 20;
constexpr juce::int64 smallDataLimit = 4096; // a link's target, a folder's (empty) data
constexpr size_t chunkSize = 1 << 18;
constexpr size_t writeBehindBuffers = 3;
constexpr juce::int64 writeBehindSize = 8 << 20; // smaller entries are written as they inflate
constexpr juce::uint64 largestSize = (juce::uint64) 1 << 50;

constexpr juce::uint16 storedMethod = 0;
constexpr juce::uint16 deflatedMethod = 8;
constexpr juce::uint16 encryptedFlags = 0x0001 | 0x0040 | 0x2000;
constexpr juce::uint16 descriptorFlag = 0x0008;
constexpr juce::uint32 zip64Marker = 0xffffffff;
constexpr juce::uint16 zip64CountMarker = 0xffff;
constexpr juce::uint16 zip64FieldId = 0x0001;
constexpr juce::uint32 dosFolderAttribute = 0x10;
constexpr juce::uint8 dosHost = 0, unixHost = 3, macHost = 19;

/** Extra fields that carry only times, owners or a writer's mark, each no longer than its
    format allows: a longer one has room for what another reader could take as the archive (a
    tar stream, say). Any other may hold what some reader takes instead of the headers: a Zip64
    size, a Unicode path, a mode, a link target. Owners are never applied. */
struct HarmlessExtra
{
    juce::uint16 id;
    juce::uint16 longest;
};

constexpr HarmlessExtra harmlessExtras[] {
    { 0x000a, 32 },     // NTFS times
    { 0x5455, 13 },     // extended times
    { 0x5855, 12 },     // Unix times and owner, the old form
    { 0x7855, 4 },      // Unix owner
    { 0x7875, 19 },     // Unix owner, any width up to 64 bits
    { 0xcafe, 0 },      // a jar's mark
};

// The signatures of the records another reader may look for anywhere in an archive's tail.
constexpr juce::uint32 recordSignatures[] { localSignature, centralSignature, endSignature, zip64EndSignature,
                                            zip64LocatorSignature, descriptorSignature };

/** What the central directory says of one entry. */
struct Record
{
    juce::MemoryBlock name;
    int index = 0;
    juce::uint8 host = 0;
    juce::uint16 versionNeeded = 0;
    juce::uint16 flags = 0;
    juce::uint16 method = 0;
    juce::uint16 time = 0;
    juce::uint16 date = 0;
    juce::uint32 crc = 0;
    juce::uint64 compressedSize = 0;
    juce::uint64 size = 0;
    juce::uint64 offset = 0;
    juce::uint32 attributes = 0;
    juce::MemoryBlock extra;
};

/** A header's Zip64 extra field: where its data lies, when it has one. */
struct Zip64Field
{
    const juce::uint8* data = nullptr;
    size_t length = 0;
    bool present = false;
};

/** A refusal of the whole archive, or of one entry in it. */
struct Refusal
{
    juce::String problem;
};

juce::uint16 read16 (const juce::uint8* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }
juce::uint32 read32 (const juce::uint8* p) { return (juce::uint32) read16 (p) | ((juce::uint32) read16 (p + 2) << 16); }
juce::uint64 read64 (const juce::uint8* p) { return (juce::uint64) read32 (p) | ((juce::uint64) read32 (p + 4) << 32); }

bool readExactly (juce::InputStream& in, void* destination, size_t count)
{
    return in.read (destination, count) == (int) count;
}

juce::String hex16 (juce::uint16 value)
{
    return "0x" + juce::String::toHexString (value).paddedLeft ('0', 4);
}

/** Empty, or what is wrong with the extra fields; the one Zip64 field, which the caller checks
    against the header, goes to `zip64`. */
juce::String extraFieldProblem (const juce::uint8* p, size_t length, Zip64Field& zip64)
{
    while (length > 0)
    {
        if (length < 4 || 4 + (size_t) read16 (p + 2) > length)
            return "has an extra field that runs past its end";

        const auto id = read16 (p);
        const auto fieldLength = read16 (p + 2);

        if (id == zip64FieldId)
        {
            if (zip64.present)
                return "has two Zip64 extra fields";

            zip64 = { p + 4, fieldLength, true };
            p += 4 + fieldLength;
            length -= 4 + (size_t) fieldLength;
            continue;
        }

        const auto* known = std::find_if (std::begin (harmlessExtras), std::end (harmlessExtras),
                                          [id] (const HarmlessExtra& e) { return e.id == id; });

        if (known == std::end (harmlessExtras))
            return "has an extra field " + hex16 (id) + " that other readers may take instead of its headers";

        if (fieldLength > known->longest)
            return "has an extra field " + hex16 (id) + " of " + juce::String (fieldLength)
                 + " bytes, longer than that field ever is";

        p += 4 + fieldLength;
        length -= 4 + (size_t) fieldLength;
    }

    return {};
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

juce::String describe (const Record& record)
{
    const auto number = "entry " + juce::String (record.index + 1);
    return acceptableName (record.name) ? number + " " + quoted (textOf (record.name)) : number;
}

bool holdsRecordSignature (const juce::uint8* bytes, size_t size)
{
    for (size_t i = 0; i + 4 <= size; ++i)
        if (bytes[i] == 'P' && bytes[i + 1] == 'K'
            && std::find (std::begin (recordSignatures), std::end (recordSignatures), read32 (bytes + i)) != std::end (recordSignatures))
            return true;

    return false;
}

/** One 32-bit size or offset of a header and where its full value goes. */
struct Stated
{
    juce::uint32 value;
    juce::uint64& full;
};

/** Each stated value, or its Zip64 value where it is the marker. The field holds the marked
    values in the header's order (uncompressed size, compressed size, offset); a writer may also
    give the leading ones unmarked, which must then repeat the header, so that a reader taking
    either layout finds the same values. */
juce::String resolveZip64 (const Zip64Field& field, const char* where, std::initializer_list<Stated> values)
{
    size_t marked = 0, lastMarked = 0, position = 0;

    for (const auto& v : values)
    {
        v.full = v.value;
        ++position;

        if (v.value == zip64Marker)
            ++marked, lastMarked = position;
    }

    if (! field.present)
        return marked == 0 ? juce::String() : "marks a size or offset for Zip64" + juce::String (where) + " without a Zip64 extra field";

    const auto sizeMismatch = "has a Zip64 extra field" + juce::String (where) + " of " + juce::String ((int) field.length)
                            + " bytes that does not hold the values its header marks";

    if (field.length == 8 * marked)
    {
        size_t next = 0;

        for (const auto& v : values)
            if (v.value == zip64Marker)
                v.full = read64 (field.data + 8 * next++);

        return {};
    }

    const auto given = field.length / 8;

    if (field.length % 8 != 0 || given > values.size() || given < lastMarked)
        return sizeMismatch;

    size_t index = 0;

    for (const auto& v : values)
    {
        if (index == given)
            break;

        const auto full = read64 (field.data + 8 * index++);

        if (v.value != zip64Marker && full != v.value)
            return "has a Zip64 extra field" + juce::String (where) + " whose values differ from its header's";

        v.full = full;
    }

    return {};
}

/** The one end record of the archive: the last 22 bytes and its comment fill the file exactly.
    Two candidates that both could be it are refused, and so is a comment holding what another
    reader could take for a record: a second archive hidden there is what it would read. */
juce::String findEndRecord (juce::InputStream& in, juce::int64 fileSize, juce::int64& offset)
{
    const auto tailSize = juce::jmin (fileSize, (juce::int64) endRecordSize + maxCommentSize);
    juce::MemoryBlock tail ((size_t) tailSize);

    if (! in.setPosition (fileSize - tailSize) || ! readExactly (in, tail.getData(), (size_t) tailSize))
        return "the file cannot be read";

    const auto* bytes = static_cast<const juce::uint8*> (tail.getData());
    std::optional<juce::int64> found;

    for (auto i = tailSize - endRecordSize; i >= 0; --i)
    {
        if (read32 (bytes + i) != endSignature || i + endRecordSize + read16 (bytes + i + 20) != tailSize)
            continue;

        if (found.has_value())
            return "two end records could each be the archive's";

        found = i;
    }

    if (! found.has_value())
        return "it is not a zip archive: no end record closes it";

    if (holdsRecordSignature (bytes + *found + endRecordSize, (size_t) (tailSize - *found - endRecordSize)))
        return "the end record's comment holds zip records, which another reader could take as the archive";

    offset = fileSize - tailSize + *found;
    return {};
}

/** Empty, or why the entry cannot be read: encrypted, another method, an unprintable name. */
juce::String recordProblem (const Record& record)
{
    if ((record.flags & encryptedFlags) != 0)
        return "is encrypted; this installer reads stored and deflated entries only";

    if (record.method != storedMethod && record.method != deflatedMethod)
        return "is compressed with method " + juce::String (record.method) + "; this installer reads stored and deflated entries only";

    if (record.size > largestSize || record.compressedSize > largestSize)
        return "states a size larger than any disk holds";

    if (record.method == storedMethod && record.compressedSize != record.size)
        return "is stored, but its compressed and inflated sizes differ";

    if (! acceptableName (record.name))
        return "has a name with a control character or that is not UTF-8";

    return {};
}

/** The central directory's records, all of them and nothing else in its stated size. */
juce::String readRecords (const juce::uint8* p, size_t size, juce::uint64 count, std::vector<Record>& records)
{
    records.reserve ((size_t) juce::jmin (count, (juce::uint64) (size / centralHeaderSize)));

    for (size_t at = 0; at < size;)
    {
        if (size - at < (size_t) centralHeaderSize || read32 (p + at) != centralSignature)
            return "the central directory holds something other than its records";

        const auto* header = p + at;
        const auto nameLength = (size_t) read16 (header + 28);
        const auto extraLength = (size_t) read16 (header + 30);
        const auto commentLength = (size_t) read16 (header + 32);

        if (size - at - centralHeaderSize < nameLength + extraLength + commentLength)
            return "the central directory's last record runs past its end";

        Record record;
        record.index = (int) records.size();
        record.host = header[5];
        record.versionNeeded = read16 (header + 6);
        record.flags = read16 (header + 8);
        record.method = read16 (header + 10);
        record.time = read16 (header + 12);
        record.date = read16 (header + 14);
        record.crc = read32 (header + 16);
        record.attributes = read32 (header + 38);
        record.name.append (header + centralHeaderSize, nameLength);
        record.extra.append (header + centralHeaderSize + nameLength, extraLength);

        if (read16 (header + 34) != 0)
            return describe (record) + " lies on another disk";

        Zip64Field zip64;
        auto problem = extraFieldProblem (header + centralHeaderSize + nameLength, extraLength, zip64);

        if (problem.isEmpty())
            problem = resolveZip64 (zip64, "", { { read32 (header + 24), record.size },
                                             { read32 (header + 20), record.compressedSize },
                                             { read32 (header + 42), record.offset } });
        if (problem.isEmpty())
            problem = recordProblem (record);

        if (problem.isNotEmpty())
            return describe (record) + " " + problem;

        records.push_back (std::move (record));
        at += centralHeaderSize + nameLength + extraLength + commentLength;
    }

    if (records.size() != count)
        return "the end record counts " + juce::String ((juce::int64) count) + " entries, the central directory holds "
             + juce::String ((juce::int64) records.size());

    return {};
}

/** Where the central directory lies and how many records it holds, as the end records state. */
struct DirectoryPlace
{
    juce::uint64 entries = 0;
    juce::uint64 size = 0;
    juce::uint64 start = 0;
    juce::int64 end = 0;    // where the next record begins: the Zip64 end record or the end record
};

/** A field of the end record agrees with the Zip64 end record's when it is the marker that sends
    a reader there or the same value. */
bool sameOrMarked (juce::uint64 stated, juce::uint64 marker, juce::uint64 full)
{
    return stated == marker || stated == full;
}

/** The Zip64 end record that the locator right before the end record points to. It lies right
    before the locator, on the one disk, and each field of the end record is either its marker or
    the Zip64 record's value: a reader of either record finds the same directory. */
juce::String zip64EndRecord (juce::InputStream& in, juce::int64 end, const juce::uint8* endRecord, DirectoryPlace& place)
{
    juce::uint8 locator[zip64LocatorSize], record[zip64EndSize];
    const auto locatorStart = end - zip64LocatorSize;

    if (! in.setPosition (locatorStart) || ! readExactly (in, locator, sizeof (locator)))
        return "the file cannot be read";

    const auto recordStart = read64 (locator + 8);

    if (read32 (locator + 4) != 0 || read32 (locator + 16) > 1)
        return "the archive spans several disks";

    if (locatorStart < zip64EndSize || recordStart > (juce::uint64) (locatorStart - zip64EndSize) || ! in.setPosition ((juce::int64) recordStart)
        || ! readExactly (in, record, sizeof (record)) || read32 (record) != zip64EndSignature)
        return "the Zip64 locator points to no Zip64 end record before it";

    if (read64 (record + 4) != zip64EndSize - 12)
        return "the Zip64 end record is " + juce::String ((juce::int64) read64 (record + 4) + 12)
             + " bytes long; this installer reads only the plain one of 56";

    if (recordStart + zip64EndSize != (juce::uint64) locatorStart)
        return "the Zip64 end record does not lie right before its locator";

    place.entries = read64 (record + 32);
    place.size = read64 (record + 40);
    place.start = read64 (record + 48);
    place.end = (juce::int64) recordStart;

    if (read32 (record + 16) != 0 || read32 (record + 20) != 0 || read64 (record + 24) != place.entries
        || ! sameOrMarked (read16 (endRecord + 4), zip64CountMarker, 0) || ! sameOrMarked (read16 (endRecord + 6), zip64CountMarker, 0))
        return "the archive spans several disks";

    if (! sameOrMarked (read16 (endRecord + 8), zip64CountMarker, place.entries)
        || ! sameOrMarked (read16 (endRecord + 10), zip64CountMarker, place.entries))
        return "the end record counts " + juce::String (read16 (endRecord + 10)) + " entries, the Zip64 end record "
             + juce::String ((juce::int64) place.entries);

    if (! sameOrMarked (read32 (endRecord + 12), zip64Marker, place.size)
        || ! sameOrMarked (read32 (endRecord + 16), zip64Marker, place.start))
        return "the end record and the Zip64 end record place the central directory differently";

    return {};
}

/** The central directory, which must end right where the end record begins, or the Zip64 end
    record when a locator sits before it: no second directory and no other bytes between them. */
juce::String centralDirectory (juce::InputStream& in, juce::int64 fileSize, juce::int64& directoryStart,
                               std::vector<Record>& records)
{
    juce::int64 end = 0;

    if (auto problem = findEndRecord (in, fileSize, end); problem.isNotEmpty())
        return problem;

    juce::uint8 endRecord[endRecordSize];

    if (! in.setPosition (end) || ! readExactly (in, endRecord, sizeof (endRecord)))
        return "the file cannot be read";

    juce::uint8 signature[4] {};
    const auto hasLocator = end >= zip64LocatorSize && in.setPosition (end - zip64LocatorSize)
                         && readExactly (in, signature, sizeof (signature)) && read32 (signature) == zip64LocatorSignature;
    DirectoryPlace place { read16 (endRecord + 10), read32 (endRecord + 12), read32 (endRecord + 16), end };

    // Without a locator the end record's values are what they say, even where one is all ones.
    if (hasLocator)
    {
        if (auto problem = zip64EndRecord (in, end, endRecord, place); problem.isNotEmpty())
            return problem;
    }
    else if (read16 (endRecord + 4) != 0 || read16 (endRecord + 6) != 0 || read16 (endRecord + 8) != place.entries)
    {
        return "the archive spans several disks";
    }

    if (place.entries == 0)
        return "the archive holds no entries";

    // Compared without a sum, which 64-bit values could make wrap around.
    const auto endsThere = place.start <= (juce::uint64) place.end && place.size == (juce::uint64) place.end - place.start;

    if (endsThere && place.size > (juce::uint64) directoryLimit)
        return "the central directory is " + juce::String ((juce::int64) place.size) + " bytes, more than the "
             + juce::String (directoryLimit) + " this installer reads";

    if (! endsThere)
        return hasLocator ? "the central directory does not end where the Zip64 end record begins"
                          : "the central directory does not end where the end record begins";

    directoryStart = (juce::int64) place.start;
    juce::MemoryBlock directory ((size_t) place.size);

    if (! in.setPosition (directoryStart) || ! readExactly (in, directory.getData(), (size_t) place.size))
        return "the file cannot be read";

    return readRecords (static_cast<const juce::uint8*> (directory.getData()), (size_t) place.size, place.entries, records);
}

/** Each size of a local header is the central record's; one written before the sizes were
    known may leave any of them zero, as long as a data descriptor follows. */
bool sameOrDeferred (juce::uint64 local, juce::uint64 central, bool deferred)
{
    return local == central || (deferred && local == 0);
}

/** The entry's local header says what its central record says; empty, or what differs. A local
    header with a Zip64 field is followed by a descriptor of 64-bit sizes. */
juce::String localHeaderProblem (juce::InputStream& in, const Record& record, bool& wideDescriptor)
{
    juce::uint8 header[localHeaderSize];

    if (! readExactly (in, header, sizeof (header)) || read32 (header) != localSignature)
        return "has no local header where the central directory says";

    const auto deferred = (record.flags & descriptorFlag) != 0;

    if (read16 (header + 6) != record.flags || read16 (header + 8) != record.method)
        return "has a local header whose flags or method differ from the central directory's";

    juce::MemoryBlock name (read16 (header + 26)), extra (read16 (header + 28));

    if (! readExactly (in, name.getData(), name.getSize()) || ! readExactly (in, extra.getData(), extra.getSize()))
        return "has a local header cut short";

    if (name != record.name)
        return "has another name in its local header: " + quoted (textOf (name));

    Zip64Field zip64;
    juce::uint64 size = 0, compressedSize = 0;

    if (auto problem = extraFieldProblem (static_cast<const juce::uint8*> (extra.getData()), extra.getSize(), zip64); problem.isNotEmpty())
        return problem;

    if (auto problem = resolveZip64 (zip64, " in its local header", { { read32 (header + 22), size }, { read32 (header + 18), compressedSize } });
        problem.isNotEmpty())
        return problem;

    if (! sameOrDeferred (read32 (header + 14), record.crc, deferred)
        || ! sameOrDeferred (compressedSize, record.compressedSize, deferred)
        || ! sameOrDeferred (size, record.size, deferred))
        return "has a local header whose checksum or sizes differ from the central directory's";

    wideDescriptor = zip64.present;
    return {};
}

/** A descriptor after the data, with or without its signature, repeats the central record; its
    sizes are 64-bit after a local header with a Zip64 field. */
bool descriptorAgrees (juce::InputStream& in, const Record& record, bool wide)
{
    const size_t length = wide ? 20 : 12;
    juce::uint8 words[24];

    if (! readExactly (in, words, length))
        return false;

    const auto* values = words;

    if (read32 (words) == descriptorSignature)
    {
        if (! readExactly (in, words + length, 4))
            return false;

        values = words + 4;
    }

    const auto compressedSize = wide ? read64 (values + 4) : read32 (values + 4);
    const auto size = wide ? read64 (values + 12) : read32 (values + 8);
    return read32 (values) == record.crc && compressedSize == record.compressedSize && size == record.size;
}

ArchiveEntry entryOf (const Record& record, juce::int64 dataOffset)
{
    ArchiveEntry entry;
    entry.name = textOf (record.name);
    entry.size = (juce::int64) record.size;
    entry.index = record.index;
    entry.dataOffset = dataOffset;
    entry.compressedSize = (juce::int64) record.compressedSize;
    entry.deflated = record.method == deflatedMethod;
    entry.crc = record.crc;

    // Only a Unix host's attributes hold a mode; any other host's entry is a plain file or
    // folder, as every other reader takes it. The DOS folder attribute counts for DOS alone:
    // other hosts' low bytes mean what their own systems say, as libarchive reads them.
    const auto unixMode = record.host == unixHost || record.host == macHost ? record.attributes >> 16 : 0;
    const auto dosFolder = record.host == dosHost && (record.attributes & dosFolderAttribute) != 0;
    const auto type = unixMode & 0170000;
    const auto endsAsFolder = entry.name.endsWithChar ('/');
    entry.mode = unixMode & 07777;

    if (type == 0120000)
        entry.kind = endsAsFolder ? ArchiveEntry::special : ArchiveEntry::link;
    else if (type == 0040000 || ((type == 0 || type == 0100000) && endsAsFolder)
             || dosFolder)
        entry.kind = ArchiveEntry::folder;
    else if (type == 0 || type == 0100000)
        entry.kind = ArchiveEntry::file;
    else
        entry.kind = ArchiveEntry::special;

    return entry;
}

/** A link's target or a folder's data, read whole and checked. */
juce::String readSmallData (const juce::File& zip, ArchiveEntry& entry)
{
    if (entry.size > smallDataLimit)
        return describeEntry (entry) + (entry.kind == ArchiveEntry::link ? " is a link with a target longer than any path"
                                                                          : " is a folder with data");

    juce::MemoryBlock data;
    EntryReader reader (zip, (size_t) smallDataLimit * 2);
    const auto read = reader.read (entry, [&data] (const void* bytes, size_t count) { data.append (bytes, count); return true; }, nullptr);

    if (read.outcome != EntryReader::done)
        return read.problem;

    if (entry.kind == ArchiveEntry::folder && data.getSize() != 0)
        return describeEntry (entry) + " is a folder with data";

    if (entry.kind == ArchiveEntry::link && ! acceptableName (data))
        return describeEntry (entry) + " is a link whose target has a control character or is not UTF-8";

    entry.target = textOf (data);
    return {};
}

/** Walks the file from its first byte: each entry's local header where its record says, its
    data, its descriptor, and the next entry right after; the last one ends where the central
    directory begins. */
juce::String entriesInOrder (const juce::File& zip, std::vector<Record>& records, juce::int64 directoryStart,
                             std::vector<ArchiveEntry>& entries)
{
    juce::FileInputStream file (zip);
    juce::BufferedInputStream in (file, 1 << 16);

    if (file.failedToOpen())
        return "the file cannot be read";

    entries.reserve (records.size());

    for (auto& record : records)
    {
        if ((juce::uint64) in.getPosition() != record.offset)
            return describe (record) + (record.index == 0 ? " does not start the file: other bytes come before it"
                                                          : " does not start where the entry before it ends");

        bool wideDescriptor = false;

        if (auto problem = localHeaderProblem (in, record, wideDescriptor); problem.isNotEmpty())
            return describe (record) + " " + problem;

        auto entry = entryOf (record, in.getPosition());

        // A stored entry's data is as long as the central directory says, wherever a
        // descriptor's signature may appear in it.
        if (entry.dataOffset > directoryStart || record.compressedSize > (juce::uint64) (directoryStart - entry.dataOffset)
            || ! in.setPosition (entry.dataOffset + (juce::int64) record.compressedSize))
            return describe (record) + " runs into the central directory";

        if ((record.flags & descriptorFlag) != 0 && ! descriptorAgrees (in, record, wideDescriptor))
            return describe (record) + " has a data descriptor that differs from the central directory";

        if (entry.kind == ArchiveEntry::link || entry.kind == ArchiveEntry::folder)
            if (auto problem = readSmallData (zip, entry); problem.isNotEmpty())
                return problem;

        entries.push_back (std::move (entry));

        // Its name lives on in the entry.
        record.name.reset();
    }

    if (in.getPosition() != directoryStart)
        return "other bytes lie between the last entry and the central directory";

    return {};
}

//==============================================================================
/** Counts and checksums an entry's bytes as they come out and stops them at the size the
    entry states. */
struct Checked
{
    Checked (const ArchiveEntry& e, const EntryReader::Sink& s) : entry (e), sink (s) {}

    bool add (const void* bytes, size_t count)
    {
        produced += (juce::int64) count;

        if (produced > entry.size)
            return false;

        crc = (juce::uint32) libdeflate_crc32 (crc, bytes, count);
        return sink (bytes, count) || (unwritable = true, false);
    }

    const ArchiveEntry& entry;
    const EntryReader::Sink& sink;
    juce::int64 produced = 0;
    juce::uint32 crc = 0;
    bool unwritable = false;
};

EntryReader::Result corruptResult (const ArchiveEntry& entry, const juce::String& what)
{
    return { EntryReader::corrupt, describeEntry (entry) + " " + what };
}

bool isSet (const std::atomic<bool>* flag)
{
    return flag != nullptr && flag->load();
}

/** How one way of reading an entry's data ended, before the checks all ways share. */
struct Pass
{
    bool ended = false;     // the data ended exactly where the entry says it does
    bool tooMuch = false;   // it would have yielded more than the entry states
    std::optional<EntryReader::Result> failure;   // a failure that needs no further check

    static Pass failed (EntryReader::Result result) { Pass pass; pass.failure = std::move (result); return pass; }
};

/** Checksums and writes a large entry's inflated pieces on a thread of its own, so that the
    inflater never waits on the page cache; a few buffers taken in turn bound its memory. A
    smaller entry, or one whose thread is not wanted or cannot start, is written in place. */
class WriteBehind
{
public:
    WriteBehind (Checked& checked, juce::HeapBlock<juce::uint8>& buffers, bool threaded) : out (checked), memory (buffers)
    {
        if (threaded)
        {
            try { writer = std::thread ([this] { writeAll(); }); }
            catch (const std::system_error&) {}
        }
    }

    ~WriteBehind() { finish(); }

    /** The next buffer to fill, of `chunkSize` bytes, once the writer has room; nullptr once
        a piece could not be taken. */
    juce::uint8* nextBuffer()
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [this] { return queued < writeBehindBuffers || failed; });
        return failed ? nullptr : memory + ((first + queued) % writeBehindBuffers) * chunkSize;
    }

    /** Hands over the buffer `nextBuffer` gave, its first `count` bytes filled. */
    void submit (size_t count)
    {
        if (! writer.joinable())
        {
            failed = failed || ! out.add (memory + first * chunkSize, count);
            return;
        }

        const std::lock_guard<std::mutex> guard (lock);
        lengths[(first + queued) % writeBehindBuffers] = count;
        ++queued;
        changed.notify_all();
    }

    /** Waits for every piece handed over to be taken: true when all were. */
    bool finish()
    {
        if (writer.joinable())
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                closed = true;
                changed.notify_all();
            }

            writer.join();
        }

        return ! failed;
    }

private:
    void writeAll()
    {
        std::unique_lock<std::mutex> guard (lock);

        for (;;)
        {
            changed.wait (guard, [this] { return queued > 0 || closed; });

            if (queued == 0)
                return;

            const auto* bytes = memory + first * chunkSize;
            const auto count = lengths[first];
            guard.unlock();
            const auto taken = ! failed && out.add (bytes, count);
            guard.lock();
            failed = failed || ! taken;
            first = (first + 1) % writeBehindBuffers;
            --queued;
            changed.notify_all();
        }
    }

    Checked& out;
    juce::uint8* memory;
    std::mutex lock;
    std::condition_variable changed;
    size_t lengths[writeBehindBuffers] {};
    size_t first = 0, queued = 0;
    bool closed = false, failed = false;
    std::thread writer;
};
} // namespace

//==============================================================================
struct EntryReader::State
{
    State (const juce::File& zip, size_t limit) : in (zip), wholeLimit (limit) {}

    ~State()
    {
        if (decompressor != nullptr)
            libdeflate_free_decompressor (decompressor);
    }

    bool readAt (juce::int64 offset, void* destination, size_t count)
    {
        return in.setPosition (offset) && readExactly (in, destination, count);
    }

    juce::uint8* inputOf (size_t size)
    {
        if (size > inputSize)
            input.realloc (inputSize = juce::jmax (size, (size_t) 1));

        return input;
    }

    juce::uint8* outputOf (size_t size)
    {
        if (size > outputSize)
            output.realloc (outputSize = juce::jmax (size, (size_t) 1));

        return output;
    }

    /** The next piece of an entry's compressed bytes, at most a chunk: its size, 0 when the
        file cannot be read. */
    size_t nextPiece (juce::int64& remaining, juce::int64& position, juce::uint8* into)
    {
        const auto count = (size_t) juce::jmin (remaining, (juce::int64) chunkSize);

        if (! readAt (position, into, count))
            return 0;

        remaining -= (juce::int64) count;
        position += (juce::int64) count;
        return count;
    }

    /** A stored entry: its bytes as they are, a piece at a time. */
    Pass copyStored (const ArchiveEntry& entry, Checked& out, const std::atomic<bool>* cancel)
    {
        auto remaining = entry.compressedSize;
        auto position = entry.dataOffset;

        while (remaining > 0 && ! isSet (cancel))
        {
            const auto count = (size_t) juce::jmin (remaining, (juce::int64) chunkSize);
            auto* bytes = inputOf (chunkSize);

            if (! readAt (position, bytes, count))
                return Pass::failed (corruptResult (entry, "runs past the end of the file"));

            if (! out.add (bytes, count))
                break;

            remaining -= (juce::int64) count;
            position += (juce::int64) count;
        }

        Pass pass;
        pass.ended = remaining == 0;
        return pass;
    }

    /** A deflated entry small enough to hold whole: one call, at several times zlib's speed. */
    Pass inflateWhole (const ArchiveEntry& entry, Checked& out, const std::atomic<bool>* cancel)
    {
        if (decompressor == nullptr && (decompressor = libdeflate_alloc_decompressor()) == nullptr)
            return Pass::failed ({ unwritable, "no memory to inflate " + describeEntry (entry) });

        auto* compressed = inputOf ((size_t) entry.compressedSize);
        auto* inflated = outputOf ((size_t) entry.size);
        size_t consumed = 0, produced = 0;

        if (! readAt (entry.dataOffset, compressed, (size_t) entry.compressedSize))
            return Pass::failed (corruptResult (entry, "runs past the end of the file"));

        // The stream must end exactly with its last stated compressed byte, so that a reader
        // that finds the entry's end by inflating finds the same end; it may not yield a byte
        // more than stated, which the output's size enforces.
        const auto status = libdeflate_deflate_decompress_ex (decompressor, compressed, (size_t) entry.compressedSize,
                                                              inflated, (size_t) entry.size, &consumed, &produced);
        Pass pass;
        pass.ended = status == LIBDEFLATE_SUCCESS && consumed == (size_t) entry.compressedSize;
        pass.tooMuch = status == LIBDEFLATE_INSUFFICIENT_SPACE;

        if (pass.ended && ! isSet (cancel))
            out.add (inflated, produced);

        return pass;
    }

   #if BREVATON_HAVE_ISAL
    /** A larger deflated entry, a piece at a time in bounded memory, by ISA-L's inflater: about
        twice zlib's speed, so that one large entry on one core keeps up with the disk. */
    Pass inflateStreaming (const ArchiveEntry& entry, Checked& out, const std::atomic<bool>* cancel)
    {
        if (inflater == nullptr)
            inflater = std::make_unique<inflate_state>();

        auto& stream = *inflater;
        isal_inflate_init (&stream);
        stream.crc_flag = ISAL_DEFLATE;

        if (pieces.get() == nullptr)
            pieces.malloc (writeBehindBuffers * chunkSize);

        if (pieces.get() == nullptr)
            return Pass::failed ({ unwritable, "no memory to inflate " + describeEntry (entry) });

        auto* compressed = inputOf (chunkSize);
        // On one core the handoff would only add switches between the two threads.
        WriteBehind behind (out, pieces, entry.size >= writeBehindSize && usableCores() > 1);
        auto* piece = behind.nextBuffer();
        size_t filled = 0;
        juce::int64 inflated = 0;
        auto remaining = entry.compressedSize;
        auto position = entry.dataOffset;
        auto failed = false;
        Pass pass;

        while (stream.block_state != ISAL_BLOCK_FINISH && ! failed && ! isSet (cancel))
        {
            if (stream.avail_in == 0 && remaining > 0)
            {
                const auto count = nextPiece (remaining, position, compressed);

                if (count == 0)
                    break;

                stream.next_in = compressed;
                stream.avail_in = (juce::uint32) count;
            }

            stream.next_out = piece + filled;
            stream.avail_out = (juce::uint32) (chunkSize - filled);
            const auto status = isal_inflate (&stream);
            const auto produced = chunkSize - filled - stream.avail_out;
            filled += produced;
            inflated += (juce::int64) produced;
            pass.tooMuch = inflated > entry.size;

            // Out of input with nothing more to give: the stream is cut short.
            failed = status < 0 || pass.tooMuch
                  || (produced == 0 && stream.avail_in == 0 && remaining == 0 && stream.block_state != ISAL_BLOCK_FINISH);

            if (! failed && filled > 0 && (filled == chunkSize || stream.block_state == ISAL_BLOCK_FINISH))
            {
                behind.submit (filled);
                filled = 0;
                failed = stream.block_state != ISAL_BLOCK_FINISH && (piece = behind.nextBuffer()) == nullptr;
            }
        }

        failed = ! behind.finish() || failed;

        // It reads ahead into a bit buffer: the stream ends with its last stated byte when what
        // is left there is at most the last byte's padding.
        pass.ended = ! failed && stream.block_state == ISAL_BLOCK_FINISH && remaining == 0
                  && stream.avail_in == 0 && stream.read_in_length < 8;
        return pass;
    }
   #else
    /** A larger deflated entry: inflated by zlib a piece at a time, in bounded memory. */
    Pass inflateStreaming (const ArchiveEntry& entry, Checked& out, const std::atomic<bool>* cancel)
    {
        z_stream stream {};

        if (inflateInit2 (&stream, -MAX_WBITS) != Z_OK)
            return Pass::failed ({ unwritable, "no memory to inflate " + describeEntry (entry) });

        auto* compressed = inputOf (chunkSize);
        auto* inflated = outputOf (chunkSize);
        auto remaining = entry.compressedSize;
        auto position = entry.dataOffset;
        auto status = Z_OK;

        while (status == Z_OK && remaining > 0 && ! isSet (cancel))
        {
            const auto count = nextPiece (remaining, position, compressed);

            if (count == 0)
                break;

            stream.next_in = compressed;
            stream.avail_in = (uInt) count;

            do
            {
                stream.next_out = inflated;
                stream.avail_out = (uInt) chunkSize;
                status = inflate (&stream, Z_NO_FLUSH);

                if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                    break;

                if (! out.add (inflated, chunkSize - stream.avail_out))
                    status = Z_DATA_ERROR;
            } while (status == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));

            if (status == Z_BUF_ERROR) // it only wants more input
                status = Z_OK;
        }

        Pass pass;
        pass.ended = status == Z_STREAM_END && stream.avail_in == 0 && remaining == 0;
        inflateEnd (&stream);
        return pass;
    }
   #endif

    juce::FileInputStream in;
    size_t wholeLimit;
    juce::HeapBlock<juce::uint8> input, output;
    size_t inputSize = 0, outputSize = 0;
    libdeflate_decompressor* decompressor = nullptr;
   #if BREVATON_HAVE_ISAL
    std::unique_ptr<inflate_state> inflater;    // large: made once, on the first large entry
    juce::HeapBlock<juce::uint8> pieces;          // the inflated pieces a large entry has in flight
   #endif
};

EntryReader::EntryReader (const juce::File& zip, size_t wholeLimit) : state (std::make_unique<State> (zip, wholeLimit)) {}
EntryReader::~EntryReader() = default;

size_t EntryReader::streamingBytes()
{
   #if BREVATON_HAVE_ISAL
    return (1 + writeBehindBuffers) * chunkSize + sizeof (inflate_state);
   #else
    return 2 * chunkSize + (64 << 10);
   #endif
}

EntryReader::Result EntryReader::read (const ArchiveEntry& entry, const Sink& sink, const std::atomic<bool>* cancel)
{
    auto& s = *state;

    if (s.in.failedToOpen())
        return { unwritable, "the package cannot be read" };

    Checked out (entry, sink);
    const auto pass = ! entry.deflated ? s.copyStored (entry, out, cancel)
                    : (size_t) (entry.compressedSize + entry.size) <= s.wholeLimit ? s.inflateWhole (entry, out, cancel)
                                                                                   : s.inflateStreaming (entry, out, cancel);
    if (pass.failure.has_value())
        return *pass.failure;

    if (isSet (cancel))
        return { cancelled, "the installation was stopped" };

    if (out.unwritable)
        return { unwritable, describeEntry (entry) + " could not be written" };

    if (out.produced > entry.size || pass.tooMuch)
        return corruptResult (entry, "yields more than the " + juce::String (entry.size) + " bytes it states");

    if (! pass.ended)
        return corruptResult (entry, entry.deflated ? "is not a whole deflated stream of its stated sizes" : "runs past the end of the file");

    if (out.produced != entry.size)
        return corruptResult (entry, "yields " + juce::String (out.produced) + " bytes, not the " + juce::String (entry.size) + " it states");

    if (out.crc != entry.crc)
        return corruptResult (entry, "does not match its checksum");

    return {};
}

//==============================================================================
ArchiveContents readArchive (const juce::File& zip)
{
    ArchiveContents contents;

    if (! isRegularFile (zip))
    {
        contents.problem = "the package is not a regular file";
        return contents;
    }

    juce::FileInputStream in (zip);
    juce::int64 directoryStart = 0;
    std::vector<Record> records;

    if (in.failedToOpen())
        contents.problem = "the package cannot be read";
    else if (contents.problem = centralDirectory (in, in.getTotalLength(), directoryStart, records); contents.problem.isEmpty())
        contents.problem = entriesInOrder (zip, records, directoryStart, contents.entries);

    if (! contents.isValid())
        contents.entries.clear();

    return contents;
}

ArchiveDirectory readDirectory (juce::InputStream& in, juce::int64 fileSize)
{
    ArchiveDirectory directory;
    std::vector<Record> records;
    directory.problem = centralDirectory (in, fileSize, directory.start, records);

    if (directory.problem.isNotEmpty())
        return directory;

    for (auto& r : records)
        directory.records.push_back ({ std::move (r.name), r.versionNeeded, r.flags, r.method, r.time, r.date,
                                       r.crc, r.compressedSize, r.size, r.offset, std::move (r.extra) });

    return directory;
}

juce::String describeEntry (const ArchiveEntry& entry)
{
    return "entry " + juce::String (entry.index + 1) + " " + quoted (entry.name);
}

bool changesTheLine (juce::juce_wchar c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f)
        || c == 0x2028 || c == 0x2029
        || c == 0x061c || c == 0x200e || c == 0x200f
        || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

namespace
{
/** `text` in single quotes, the characters `escaped` picks (and a quote and a backslash)
    written as escapes, cut short beyond what a line shows. */
juce::String quotedEscaping (const juce::String& text, bool (*escaped) (juce::juce_wchar))
{
    // Enough for any real bundle path; a longer text is cut, saying how long it was.
    constexpr int shownLimit = 160;
    juce::String shown;
    int count = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++count)
    {
        const auto c = p.getAndAdvance();

        if (count == shownLimit)
            return "'" + shown + "...' (" + juce::String (text.getNumBytesAsUTF8()) + " bytes)";

        if (c == '\\' || c == '\'')
            shown << "\\" << juce::String::charToString (c);
        else if (escaped (c))
            shown << "\\u{" << juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 4) << "}";
        else
            shown << juce::String::charToString (c);
    }

    return "'" + shown + "'";
}
} // namespace

juce::String quoted (const juce::String& text)
{
    return quotedEscaping (text, changesTheLine);
}

juce::String spelledOut (const juce::String& text)
{
    return quotedEscaping (text, [] (juce::juce_wchar c) { return changesTheLine (c) || c > 0x7e; });
}

juce::String resolvedName (const juce::String& name)
{
    const std::string_view whole (name.toRawUTF8());
    std::string resolved;

    for (size_t start = 0; start <= whole.size();)
    {
        const auto slash = whole.find ('/', start);
        const auto end = slash == std::string_view::npos ? whole.size() : slash;
        const auto part = whole.substr (start, end - start);

        if (part == "..")
            return {};

        if (! part.empty() && part != ".")
            resolved.append (resolved.empty() ? "" : "/").append (part);

        start = end + 1;
    }

    return juce::String::fromUTF8 (resolved.data(), (int) resolved.size());
}

} // namespace manager
