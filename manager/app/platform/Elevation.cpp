#include "Elevation.h"

namespace manager
{

juce::String appleScriptRemoval (const juce::StringArray& paths, const juce::String& prompt)
{
    juce::String text ("do shell script \"/bin/rm -rf --");

    for (const auto& path : paths)
        text << " '" << path << "'";

    return text << "\" with prompt \"" << prompt << "\" with administrator privileges";
}

ElevationOutcome osascriptResult (int exitCode, const juce::String& output)
{
    if (exitCode == 0)
        return ElevationOutcome::done;

    return output.contains ("-128") ? ElevationOutcome::refused : ElevationOutcome::failed;
}

ElevationOutcome pkexecResult (int exitCode)
{
    if (exitCode == 0)
        return ElevationOutcome::done;

    return exitCode == 126 || exitCode == 127 ? ElevationOutcome::refused : ElevationOutcome::failed;
}

} // namespace manager
