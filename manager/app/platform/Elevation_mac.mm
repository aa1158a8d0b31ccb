#include "Elevation.h"

namespace manager
{

juce::StringArray removalCommand (const juce::StringArray& paths, const juce::String& prompt)
{
    return osascriptRemovalCommand (paths, prompt);
}

ElevationOutcome removalResult (int exitCode, const juce::String& output)
{
    return osascriptResult (exitCode, output);
}

} // namespace manager
