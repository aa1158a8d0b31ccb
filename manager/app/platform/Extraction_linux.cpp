#include "Extraction.h"

namespace manager
{

// JUCE's own unzipper drops permission bits, so the archive tool does the extraction here too.
juce::StringArray extractionCommand (const juce::File& archive, const juce::File& folder)
{
    return { "/usr/bin/bsdtar", "-x", "-f", archive.getFullPathName(), "-C", folder.getFullPathName() };
}

} // namespace manager
