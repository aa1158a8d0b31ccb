#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <vector>

namespace manager
{

/** One entry of a zip archive as both of its directories and its data agree it is. */
struct ArchiveEntry
{
    enum Kind { file, folder, link, special };

    juce::String name;          // as stored, a folder's with its trailing "/"
    Kind kind = file;
    juce::uint32 mode = 0;      // the permission bits stored with it; 0 when none are
    juce::int64 size = 0;       // its bytes once extracted
    juce::String target;        // a link's target
};

/** Every entry of a zip archive, read the way any extraction tool could read it and refused
    unless all those ways agree: the central directory and the local headers name the same
    entries in the same order with the same sizes, nothing lies between or around them, every
    compressed entry's data yields exactly its stated size and checksum (a bomb is stopped at the
    size it states), and no record exists that another reader would take instead (Zip64, a second
    directory, a path in an extra field). Nothing for an archive that is not such a zip archive. */
std::optional<std::vector<ArchiveEntry>> readArchive (const juce::File& zip);

/** An entry name as the extraction tool resolves it: "." and empty parts dropped, no trailing
    "/". Empty when the name has a ".." part or resolves to nothing. */
juce::String resolvedName (const juce::String& name);

} // namespace manager
