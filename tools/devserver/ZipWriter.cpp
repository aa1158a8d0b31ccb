/*
 * Collects entries in memory and turns them into an uncompressed zip archive. The add methods only
 * record a name, content or filler size, and a unix mode; finish() walks the entries once, writing
 * local headers and data while building the central directory beside them. Offsets are counted
 * from the archive's start, across the pieces already handed to the body.
 */
#include "ZipWriter.h"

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
    // The DOS date packs years since 1980 from bit 9, the month from bit 5 and the day below: 46,
    // 6 and 1 give 0x5CC1.
    constexpr unsigned int dosDate = ((2026 - 1980) << 9) | (6 << 5) | 1;

    // Version 2.0; the high byte 3 says "made on unix", so the external attributes carry a mode.
    constexpr unsigned int madeBy = (3 << 8) | 20;
    constexpr unsigned int needed = 20;

    // Zip numbers are little-endian whatever the host: 0x0314 is written as 14 03.
    void put16 (std::string& out, unsigned int value)
    {
        out.push_back ((char) (value & 0xff));
        out.push_back ((char) ((value >> 8) & 0xff));
    }

    void put32 (std::string& out, unsigned long value)
    {
        put16 (out, (unsigned int) (value & 0xffff));
        put16 (out, (unsigned int) ((value >> 16) & 0xffff));
    }
}

void ZipWriter::addFolder (const std::string& path, int mode)
{
    // The trailing slash is what marks a folder by name in a zip, so a path that already had one
    // would end in two.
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

void ZipWriter::addFiller (const std::string& path, std::uint64_t size)
{
    // Content stays empty and only the size is kept; a size of 0 makes an ordinary empty file,
    // because finish() tests for filler > 0.
    entries.push_back ({ path, {}, typeFile | 0644u, size });
}

Body ZipWriter::finish() const
{
    Body body;
    std::string out, directory;
    std::uint64_t written = 0;

    for (const auto& entry : entries)
    {
        // Bytes already moved to the body plus those still pending give the position of this
        // entry's local header, which the directory records below.
        const auto offset = written + out.size();
        const auto crc = entry.filler > 0 ? Body::fillerCrc (entry.filler)
                                          : crc32 (0L, reinterpret_cast<const Bytef*> (entry.content.data()),
                                                   (uInt) entry.content.size());
        const auto size = (unsigned long) (entry.filler > 0 ? entry.filler : entry.content.size());
        // The whole type field must be masked, as the type values are not single independent bits.
        const auto isFolder = (entry.unixMode & 0170000) == typeFolder;

        out += "PK\x03\x04";
        put16 (out, needed);
        put16 (out, 0);            // flags
        put16 (out, 0);            // stored
        put16 (out, dosTime);
        put16 (out, dosDate);
        // Checksum and sizes are known before the data is written, so they stand in the header
        // itself and the flags can stay 0. Both sizes are equal because nothing is compressed.
        put32 (out, crc);
        put32 (out, size);
        put32 (out, size);
        put16 (out, (unsigned int) entry.name.size());
        put16 (out, 0);            // extra field
        out += entry.name;
        out += entry.content;

        if (entry.filler > 0)
        {
            // Pending bytes must reach the body before the filler, and be counted before they are
            // cleared. A first entry "a" with 1000 filler bytes has a 31-byte header, so the next
            // one starts at 1031.
            written += out.size() + entry.filler;
            body.append (out);
            body.appendFiller (entry.filler);
            out.clear();
        }

        directory += "PK\x01\x02";
        put16 (directory, madeBy);
        put16 (directory, needed);
        put16 (directory, 0);
        put16 (directory, 0);
        put16 (directory, dosTime);
        put16 (directory, dosDate);
        put32 (directory, crc);
        put32 (directory, size);
        put32 (directory, size);
        put16 (directory, (unsigned int) entry.name.size());
        put16 (directory, 0);      // extra field
        put16 (directory, 0);      // comment
        put16 (directory, 0);      // disk
        put16 (directory, 0);      // internal attributes
        // The unix mode sits in the upper 16 bits and the DOS attributes in the low byte: a folder
        // with mode 0755 gives 0x41ED0010, a file with 0644 gives 0x81A40000.
        put32 (directory, ((unsigned long) entry.unixMode << 16) | (isFolder ? dosFolder : 0));
        put32 (directory, (unsigned long) offset);
        directory += entry.name;
    }

    // Taken before the directory is appended, since the end record needs the position where it
    // begins.
    const auto directoryOffset = written + out.size();
    out += directory;

    out += "PK\x05\x06";
    put16 (out, 0);
    put16 (out, 0);
    // The entry count appears twice, once for this disk and once for the whole archive, which are
    // the same in a single-part zip.
    put16 (out, (unsigned int) entries.size());
    put16 (out, (unsigned int) entries.size());
    put32 (out, (unsigned long) directory.size());
    put32 (out, (unsigned long) directoryOffset);
    put16 (out, 0);
    body.append (out);
    return body;
}

} // namespace devserver
