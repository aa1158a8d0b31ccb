#include "Extraction.h"

namespace manager
{

juce::StringArray extractionCommand (const juce::File& archive, const juce::File& folder)
{
    return { "/usr/bin/ditto", "-x", "-k", archive.getFullPathName(), folder.getFullPathName() };
}

} // namespace manager
