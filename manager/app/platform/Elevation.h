#pragma once

#include <juce_core/juce_core.h>

namespace manager
{

/** The command that deletes `paths` with administrator rights after asking the person once. */
juce::StringArray removalCommand (const juce::StringArray& paths, const juce::String& prompt);

/** What the command's exit code and output mean: "", "permission_refused" or "install_failed". */
juce::String removalResult (int exitCode, const juce::String& output);

} // namespace manager
