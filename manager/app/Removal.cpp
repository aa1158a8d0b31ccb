#include "Removal.h"
#include "platform/Elevation.h"

namespace manager
{

namespace
{
const juce::String portuguesePrompt =
    juce::String::fromUTF8 ("Para atualizar estes plugins, o Brevaton Access precisa remover a vers\xc3\xa3o anterior.");
const juce::String englishPrompt = "To update these plugins, Brevaton Access needs to remove the previous version.";

bool insideFolder (const juce::File& bundle, const juce::File& folder)
{
    return folder != juce::File() && bundle.getParentDirectory() == folder;
}

bool quotable (const juce::String& path)
{
    return ! path.containsAnyOf ("'\"\\") && ! path.contains ("..");
}
} // namespace

Removal removalOf (const juce::StringArray& paths, const juce::String& language)
{
    Removal removal;
    removal.paths = paths;
    removal.prompt = language == "pt" ? portuguesePrompt : englishPrompt;
    removal.command = removalCommand (removal.paths, removal.prompt);
    return removal;
}

bool removable (const Paths& paths, const juce::StringArray& candidates)
{
    for (const auto& path : candidates)
    {
        const juce::File bundle (path);
        const auto inSystemFolder = (insideFolder (bundle, paths.systemComponents)
                                     && path.startsWith (paths.systemComponents.getFullPathName() + "/"))
                                 || (insideFolder (bundle, paths.systemVst3)
                                     && path.startsWith (paths.systemVst3.getFullPathName() + "/"));

        if (! inSystemFolder || ! (path.endsWith (".component") || path.endsWith (".vst3")) || ! quotable (path))
            return false;
    }

    return true;
}

juce::String appleScriptRemoval (const juce::StringArray& paths, const juce::String& prompt)
{
    juce::String text ("do shell script \"/bin/rm -rf --");

    for (const auto& path : paths)
        text << " '" << path << "'";

    return text << "\" with prompt \"" << prompt << "\" with administrator privileges";
}

juce::String osascriptResult (int exitCode, const juce::String& output)
{
    if (exitCode == 0)
        return {};

    return output.contains ("-128") ? "permission_refused" : "install_failed";
}

juce::String pkexecResult (int exitCode)
{
    if (exitCode == 0)
        return {};

    return exitCode == 126 || exitCode == 127 ? "permission_refused" : "install_failed";
}

Remover systemRemover()
{
    return [] (const Removal& removal) -> juce::String
    {
        juce::ChildProcess tool;

        if (! tool.start (removal.command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return "install_failed";

        // The dialog stays open as long as the person likes; the batch waits for it.
        const auto output = tool.readAllProcessOutput();
        tool.waitForProcessToFinish (-1);
        return removalResult ((int) tool.getExitCode(), output);
    };
}

} // namespace manager
