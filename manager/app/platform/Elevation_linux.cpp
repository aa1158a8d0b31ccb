#include "Elevation.h"

namespace manager
{

// pkexec shows the desktop's own authentication dialog with its own wording; it takes no prompt.
juce::StringArray removalCommand (const juce::StringArray& paths, const juce::String&)
{
    juce::StringArray command { "/usr/bin/pkexec", "/bin/rm", "-rf", "--" };
    command.addArray (paths);
    return command;
}

ElevationOutcome removalResult (int exitCode, const juce::String&)
{
    return pkexecResult (exitCode);
}

} // namespace manager
