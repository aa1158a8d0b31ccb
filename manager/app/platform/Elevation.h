#pragma once

#include <juce_core/juce_core.h>
#include <optional>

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

/** The AppleScript, one line per element (for osascript's -e), that deletes with administrator
    privileges the paths it is given as arguments, asking with the prompt given as the first.
    Nothing is pasted into it: each path reaches the shell through `quoted form of`. */
juce::StringArray appleScriptRemoval();

/** osascript with that script, then the prompt and the paths as the script's arguments. */
juce::StringArray osascriptRemovalCommand (const juce::StringArray& paths, const juce::String& prompt);

/** The error number at the end of osascript's report of a failed script,
    "[START:END: ]execution error: MESSAGE (NUMBER)"; nothing when the output is not one. */
std::optional<int> osascriptErrorNumber (const juce::String& output);

/** osascript's answer: -128 (the dialog was cancelled) and -60005 (the authorisation was denied)
    are the person's refusal; any other failure is a failure. */
ElevationOutcome osascriptResult (int exitCode, const juce::String& output);

/** pkexec's answer: 126 is a dismissed dialog, 127 a refused authorisation. */
ElevationOutcome pkexecResult (int exitCode);

} // namespace manager
