#pragma once

#include <string>
#include <vector>

namespace devserver
{

/** Builds a zip archive in memory with unix modes in the entries' external attributes, so that
    folders, executables and symbolic links survive extraction. Entries are stored uncompressed. */
class ZipWriter
{
public:
    /** A folder; `path` without a trailing slash. */
    void addFolder (const std::string& path, int mode = 0755);

    void addFile (const std::string& path, const std::string& content, int mode = 0644);

    /** A symbolic link whose content is its (relative) target. */
    void addLink (const std::string& path, const std::string& target);

    /** The whole archive: local entries, central directory, end record. */
    std::string finish() const;

private:
    struct Entry
    {
        std::string name;
        std::string content;
        unsigned int unixMode = 0;
    };

    std::vector<Entry> entries;
};

} // namespace devserver
