#pragma once

#include "Body.h"
#include <string>
#include <vector>

namespace devserver
{

/** Builds a zip archive in memory with unix modes in the entries' external attributes, so that
    folders, executables and symbolic links survive extraction. Entries are stored uncompressed;
    Zip64 fields and end records appear where a size, an offset or the count needs them. */
class ZipWriter
{
public:
    /** A folder; `path` without a trailing slash. */
    void addFolder (const std::string& path, int mode = 0755);

    void addFile (const std::string& path, const std::string& content, int mode = 0644);

    /** A symbolic link whose content is its (relative) target. */
    void addLink (const std::string& path, const std::string& target);

    /** A file of `size` bytes of the body's filler, made as it is read, from `shift` on. */
    void addFiller (const std::string& path, std::uint64_t size, std::uint64_t shift = 0);

    /** The whole archive: local entries, central directory, end record. */
    Body finish() const;

private:
    struct Entry
    {
        std::string name;
        std::string content;
        unsigned int unixMode = 0;
        std::uint64_t filler = 0;
        std::uint64_t shift = 0;
    };

    std::vector<Entry> entries;
};

} // namespace devserver
