/*
 * Builds the osascript command that deletes paths with administrator rights, and sorts how
 * osascript or pkexec ended into done, refused or failed. The prompt and paths travel as arguments
 * after the script's own lines, so they never become part of its source. On the way back exit code
 * 0 settles the matter; for osascript, any other code sends the output through the parser, whose
 * number tells a refusal from a failure.
 */
#include "Elevation.h"

namespace manager
{

namespace
{
constexpr int userCanceled = -128;
constexpr int authorizationDenied = -60005;
} // namespace

juce::StringArray appleScriptRemoval()
{
    // Item 1 is the prompt, so the paths start at item 2. The `--` keeps a path that begins with a
    // dash from being read as an option of rm.
    return { "on run argv",
             "    set command to \"/bin/rm -rf --\"",
             "    repeat with i from 2 to count of argv",
             "        set command to command & \" \" & quoted form of (item i of argv)",
             "    end repeat",
             "    do shell script command with prompt (item 1 of argv) with administrator privileges",
             "end run" };
}

juce::StringArray osascriptRemovalCommand (const juce::StringArray& paths, const juce::String& prompt)
{
    juce::StringArray command { "/usr/bin/osascript" };

    for (const auto& line : appleScriptRemoval())
        command.addArray ({ "-e", line });

    command.add (prompt);
    command.addArray (paths);
    return command;
}

std::optional<int> osascriptErrorNumber (const juce::String& output)
{
    auto text = output.trim();

    // The offsets of the failing statement come first.
    if (const auto offsets = text.upToFirstOccurrenceOf (": ", false, false);
        offsets.containsOnly ("0123456789:") && offsets.matchesWildcard ("*?:?*", false)
        && offsets.indexOfChar (':') == offsets.lastIndexOfChar (':'))
        text = text.fromFirstOccurrenceOf (": ", false, false);

    // The message may run over several lines (a shell command's own error output); the number
    // is the one in the parentheses that end the report, and nowhere else.
    const auto open = text.lastIndexOf (" (");

    if (! text.startsWith ("execution error: ") || ! text.endsWithChar (')') || open < 0)
        return std::nullopt;

    // From "12:40: execution error: User canceled. (-128)" the offsets "12:40" are gone by now,
    // `number` is "-128" and `digits` is "128".
    const auto number = text.substring (open + 2, text.length() - 1);
    const auto digits = number.startsWithChar ('-') ? number.substring (1) : number;

    // Nine digits at most keep the value within an int.
    if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
        return std::nullopt;

    return number.getIntValue();
}

ElevationOutcome osascriptResult (int exitCode, const juce::String& output)
{
    if (exitCode == 0)
        return ElevationOutcome::done;

    const auto number = osascriptErrorNumber (output);
    // An empty optional equals neither constant, so output without a readable number counts as a
    // failure.
    return number == userCanceled || number == authorizationDenied ? ElevationOutcome::refused
                                                                   : ElevationOutcome::failed;
}

ElevationOutcome pkexecResult (int exitCode)
{
    if (exitCode == 0)
        return ElevationOutcome::done;

    return exitCode == 126 || exitCode == 127 ? ElevationOutcome::refused : ElevationOutcome::failed;
}

} // namespace manager
