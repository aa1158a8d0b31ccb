#pragma once

#include "Paths.h"
#include <functional>

namespace manager
{

/** One privileged removal: the system-wide bundles to delete, the prompt for the person, and
    the command that asks for the administrator's permission and deletes them. */
struct Removal
{
    juce::StringArray paths;
    juce::String prompt;
    juce::StringArray command;
};

/** Runs a removal and answers "", "permission_refused" or "install_failed". */
using Remover = std::function<juce::String (const Removal&)>;

/** The removal through the system's own administrator dialog. */
Remover systemRemover();

/** The removal of `paths`, with the prompt in `language` ("pt" or anything else for English). */
Removal removalOf (const juce::StringArray& paths, const juce::String& language);

/** Whether every path is a bundle right inside one of the system plug-in folders of `paths`,
    with nothing in it that could end the shell's or AppleScript's quoting. */
bool removable (const Paths& paths, const juce::StringArray& candidates);

/** The AppleScript that deletes `paths` with administrator privileges, asking with `prompt`. */
juce::String appleScriptRemoval (const juce::StringArray& paths, const juce::String& prompt);

/** osascript's answer: a cancelled dialog reports -128. */
juce::String osascriptResult (int exitCode, const juce::String& output);

/** pkexec's answer: 126 is a dismissed dialog, 127 a refused authorisation. */
juce::String pkexecResult (int exitCode);

} // namespace manager
