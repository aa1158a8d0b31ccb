#pragma once

#include <juce_core/juce_core.h>

namespace manager
{

/** How a command run with the administrator's permission ended. */
enum class ElevationOutcome
{
    done,
    refused,    // the person dismissed or refused the system's dialog
    failed
};

/** The command that deletes `paths` with administrator rights after asking the person once. */
juce::StringArray removalCommand (const juce::StringArray& paths, const juce::String& prompt);

/** What this system's command's exit code and output mean. */
ElevationOutcome removalResult (int exitCode, const juce::String& output);

// Both systems' command texts and exit-code meanings are plain functions, so that either can be
// checked on any machine.

/** The AppleScript that deletes `paths` with administrator privileges, asking with `prompt`. */
juce::String appleScriptRemoval (const juce::StringArray& paths, const juce::String& prompt);

/** osascript's answer: a cancelled dialog reports -128. */
ElevationOutcome osascriptResult (int exitCode, const juce::String& output);

/** pkexec's answer: 126 is a dismissed dialog, 127 a refused authorisation. */
ElevationOutcome pkexecResult (int exitCode);

} // namespace manager
