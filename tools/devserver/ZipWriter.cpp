/*
 * Collects entries in call order and lays them out as one zip archive. The add methods only record
 * a name, content or filler length, and a unix mode; finish() does the writing and leaves the
 * entries as they are. It makes one pass, sending local headers and data to one buffer and
 * matching central records to another, which goes after the last entry. Filler is handed to the
 * body as a length, so offsets are counted from bytes already passed on plus bytes still buffered.
 */
#include "ZipWriter.h"

#include <algorithm>
#include <zlib.h>

namespace devserver
{

namespace
{
    constexpr unsigned int typeFolder = 0040000;
    constexpr unsigned int typeFile = 0100000;
    constexpr unsigned int typeLink = 0120000;
    constexpr unsigned int dosFolder = 0x10;

    // A fixed time stamp (1 June 2026, 12:00) keeps a version's package byte for byte the same.
    constexpr unsigned int dosTime = (12 << 11);
    // Years count from 1980, so this is 46 << 9 | 6 << 5 | 1 = 23745.
    constexpr unsigned int dosDate = ((2026 - 1980) << 9) | (6 << 5) | 1;

    // Version 2.0; the high byte 3 says "made on unix", so the external attributes carry a mode.
    constexpr unsigned int madeBy = (3 << 8) | 20;
    constexpr unsigned int needed = 20;
    constexpr unsigned int zip64Needed = 45;
    // A 32-bit field holding this value sends the reader to the Zip64 data, so a real value equal
    // to it needs Zip64 too, hence the >= tests.
    constexpr std::uint64_t zip64Marker = 0xffffffff;

    // Zip fields are little-endian; writing byte by byte gives that order on any host. Bits above
    // the low 16 are dropped.
    void put16 (std::string& out, unsigned int value)
    {
        out.push_back ((char) (value & 0xff));
        out.push_back ((char) ((value >> 8) & 0xff));
    }

    void put32 (std::string& out, std::uint64_t value)
    {
        put16 (out, (unsigned int) (value & 0xffff));
        put16 (out, (unsigned int) ((value >> 16) & 0xffff));
    }

    void put64 (std::string& out, std::uint64_t value)
    {
        put32 (out, value & 0xffffffff);
        put32 (out, value >> 32);
    }
}

void ZipWriter::addFolder (const std::string& path, int mode)
{
    // The trailing slash is how zip readers tell a folder from an empty file.
    entries.push_back ({ path + "/", {}, typeFolder | (unsigned int) mode });
}

void ZipWriter::addFile (const std::string& path, const std::string& content, int mode)
{
    entries.push_back ({ path, content, typeFile | (unsigned int) mode });
}

void ZipWriter::addLink (const std::string& path, const std::string& target)
{
    entries.push_back ({ path, target, typeLink | 0777u });
}

void ZipWriter::addFiller (const std::string& path, std::uint64_t size, std::uint64_t shift)
{
    // A size of 0 makes finish() treat the entry as an ordinary empty file.
    entries.push_back ({ path, {}, typeFile | 0644u, size, shift });
}

Body ZipWriter::finish() const
{
    Body body;
    std::string out, directory;
    std::uint64_t written = 0;

    for (const auto& entry : entries)
    {
        // Must be taken before this entry's header is appended, as the central record points at
        // the header's first byte.
        const auto offset = written + out.size();
        const auto crc = entry.filler > 0 ? Body::fillerCrc (entry.filler, entry.shift)
                                          : crc32 (0L, reinterpret_cast<const Bytef*> (entry.content.data()),
                                                   (uInt) entry.content.size());
        const std::uint64_t size = entry.filler > 0 ? entry.filler : entry.content.size();
        // Compares the whole type field, because a link's 0120000 also contains the file bit
        // 0100000.
        const auto isFolder = (entry.unixMode & 0170000) == typeFolder;

        // Zip64 only where a value does not fit: the sizes in both headers, the offset in the
        // central record.
        const auto bigSize = size >= zip64Marker;
        const auto bigOffset = offset >= zip64Marker;
        std::string localExtra, centralExtra;

        // Header id 1, then 16 bytes of payload: original and stored size, equal because nothing
        // is compressed.
        if (bigSize)
        {
            put16 (localExtra, 1);
            put16 (localExtra, 16);
            put64 (localExtra, size);
            put64 (localExtra, size);
        }

        if (bigSize || bigOffset)
        {
            // Holds only the values marked in the record, sizes before offset, so the payload is
            // 8, 16 or 24 bytes.
            put16 (centralExtra, 1);
            put16 (centralExtra, (bigSize ? 16u : 0u) + (bigOffset ? 8u : 0u));

            if (bigSize)
            {
                put64 (centralExtra, size);
                put64 (centralExtra, size);
            }

            if (bigOffset)
                put64 (centralExtra, offset);
        }

        const auto needs = bigSize || bigOffset ? zip64Needed : needed;
        const auto stated = bigSize ? zip64Marker : size;

        out += "PK\x03\x04";
        put16 (out, needs);
        put16 (out, 0);            // flags
        put16 (out, 0);            // stored
        put16 (out, dosTime);
        put16 (out, dosDate);
        put32 (out, crc);
        put32 (out, stated);
        put32 (out, stated);
        put16 (out, (unsigned int) entry.name.size());
        put16 (out, (unsigned int) localExtra.size());
        out += entry.name;
        out += localExtra;
        out += entry.content;

        // Flushes the buffer so the filler lands right after its header. With a first entry
        // "a.bin" of 1000 filler bytes, the header takes 30 + 5 bytes and the next offset is 1035.
        if (entry.filler > 0)
        {
            written += out.size() + entry.filler;
            body.append (out);
            body.appendFiller (entry.filler, entry.shift);
            out.clear();
        }

        directory += "PK\x01\x02";
        put16 (directory, (madeBy & 0xff00) | needs);
        put16 (directory, needs);
        put16 (directory, 0);
        put16 (directory, 0);
        put16 (directory, dosTime);
        put16 (directory, dosDate);
        put32 (directory, crc);
        put32 (directory, stated);
        put32 (directory, stated);
        put16 (directory, (unsigned int) entry.name.size());
        put16 (directory, (unsigned int) centralExtra.size());
        put16 (directory, 0);      // comment
        put16 (directory, 0);      // disk
        put16 (directory, 0);      // internal attributes
        // The mode fills the high 16 bits: a 0755 folder gives 0x41ED0010.
        put32 (directory, ((unsigned long) entry.unixMode << 16) | (isFolder ? dosFolder : 0));
        put32 (directory, bigOffset ? zip64Marker : offset);
        directory += entry.name;
        directory += centralExtra;
    }

    // Taken before the directory is appended, while the buffer still ends at the last entry's
    // data.
    const auto directoryOffset = written + out.size();
    const std::uint64_t count = entries.size();
    out += directory;

    // Zip64 end records when the count or the directory's place does not fit the end record;
    // it then keeps each value that fits, the others marked.
    if (count >= 0xffff || directoryOffset >= zip64Marker || directory.size() >= zip64Marker)
    {
        const auto zip64End = directoryOffset + directory.size();
        out += "PK\x06\x06";
        // Counts the record's bytes after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64 (out, 44);
        put16 (out, (madeBy & 0xff00) | zip64Needed);
        put16 (out, zip64Needed);
        put32 (out, 0);
        put32 (out, 0);
        put64 (out, count);
        put64 (out, count);
        put64 (out, directory.size());
        put64 (out, directoryOffset);

        // The locator, which must sit directly before the end record, gives the Zip64 record's
        // offset and a disk total of 1.
        out += "PK\x06\x07";
        put32 (out, 0);
        put64 (out, zip64End);
        put32 (out, 1);
    }

    // Clamping yields the marker: 70000 entries are written as 65535, with the true count in the
    // Zip64 record. An empty archive is just this 22-byte end record.
    const auto count16 = (unsigned int) std::min<std::uint64_t> (count, 0xffff);
    out += "PK\x05\x06";
    put16 (out, 0);
    put16 (out, 0);
    put16 (out, count16);
    put16 (out, count16);
    put32 (out, std::min<std::uint64_t> (directory.size(), zip64Marker));
    put32 (out, std::min<std::uint64_t> (directoryOffset, zip64Marker));
    put16 (out, 0);
    body.append (out);
    return body;
}

} // namespace devserver
