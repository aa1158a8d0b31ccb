#include "JobModes.h"
#include "JobRoute.h"
#include "Errors.h"
#include "Catalogue.h"
#include "Download.h"
#include "Records.h"
#include "Recovery.h"
#include "Staging.h"
#include "platform/FileKinds.h"
#include <iostream>

namespace manager
{

namespace
{
constexpr size_t jobFileLimit = 1 << 20;

juce::String operandAfter (const juce::StringArray& args, int flag, int distance)
{
    return args[flag + distance];
}

/** A path operand without its enclosing quotation marks; empty unless it is absolute or starts
    at the home folder. */
juce::String pathOperand (const juce::String& operand)
{
    const auto path = operand.unquoted();
    return path.startsWithChar ('/') || path.startsWithChar ('~') ? path : juce::String();
}

/** Only job files that the batch itself writes are carried out, so the result file never lands
    outside the support folder. */
bool isJobFileOf (const Paths& paths, const juce::File& jobFile)
{
    return paths.support != juce::File()
        && jobFile.getParentDirectory() == paths.support.getChildFile ("staging")
        && jobFile.getFileName().startsWith ("job-") && jobFile.getFileName().endsWith (".json");
}

/** A package named in a job or on the command line: a regular file, so that reading it ends
    (a FIFO or a device would keep the digest or the archive's reading waiting). */
bool isPackage (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && isRegularFile (juce::File (path));
}

juce::String installJobItem (const Paths& paths, const juce::var& item, const juce::File& batch)
{
    const auto id = item.getProperty ("id", {}).toString();
    const auto zip = item.getProperty ("zip", {}).toString();
    const auto claim = item.getProperty ("sha256", {}).toString();

    if (findPlugin (id) == nullptr || ! isPackage (zip))
        return errors::installFailed;

    const Fetched package { id, juce::File (zip), claim.toLowerCase() };

    if (! isDigestClaim (claim) || ! matchesClaim (package.zip, claim))
        return errors::corruptDownload;

    const auto folder = batch.getChildFile (id);

    if (auto problem = unpack (paths, package, folder); problem.isNotEmpty())
        return problem;

    return place (paths, id, folder);
}

juce::String systemJobOutcome (const Paths& paths, const juce::File& jobFile)
{
    // Without a machine-wide staging folder (always so on mac) there is nowhere to work.
    if (paths.platform != Paths::windows || paths.machineStaging == juce::File())
        return errors::installFailed;

    // The job file lies in a folder the person can write to: read it bounded, and only as a
    // regular file (a FIFO would hang the elevated job, a link to a device fill its memory).
    const auto text = readRegularFile (jobFile, jobFileLimit);
    const auto parsed = text.has_value() ? parseRecord (text->toString()) : std::nullopt;

    if (! parsed.has_value())
        return errors::installFailed;

    const auto& job = *parsed;

    const auto* items = job.getProperty ("items", {}).getArray();

    if (items == nullptr || items->isEmpty())
        return errors::installFailed;

    // Left-overs of an earlier job; a job still running elsewhere keeps what it holds.
    recover (paths);
    const BatchFolder batch (paths.machineStaging);

    if (! batch.isValid())
        return errors::installFailed;

    juce::String outcome;

    for (const auto& item : *items)
        if ((outcome = installJobItem (paths, item, batch.folder())).isNotEmpty())
            break;

    removeEmptyTrash (paths);
    return outcome;
}

juce::String resultText (const juce::String& outcome)
{
    return outcome.isEmpty() ? juce::String ("ok") : outcome;
}

int systemJobMode (const juce::String& operand)
{
    const auto path = pathOperand (operand);
    const auto paths = Paths::forThisComputer();

    if (path.isEmpty() || ! isJobFileOf (paths, juce::File (path)))
        return 1;

    return runSystemJob (paths, juce::File (path)).isEmpty() ? 0 : 1;
}

int fileInstallMode (const juce::String& packageOperand, const juce::String& id)
{
    const auto path = pathOperand (packageOperand);
    const auto outcome = path.isEmpty() ? juce::String (errors::installFailed)
                                        : installFile (Paths::forThisComputer(), juce::File (path), id);

    std::cout << resultText (outcome) << std::endl;
    return outcome.isEmpty() ? 0 : 1;
}

} // namespace

JobRequest selectJobMode (const juce::StringArray& args)
{
    for (const auto& [flag, mode] : { std::pair { "--install-system", JobRequest::system },
                                      std::pair { "--install-file", JobRequest::file } })
    {
        if (const auto index = args.indexOf (flag); index >= 0)
            return { mode, operandAfter (args, index, 1), operandAfter (args, index, 2) };
    }

    return {};
}

std::optional<int> runJobMode (const juce::StringArray& args)
{
    const auto request = selectJobMode (args);

    switch (request.mode)
    {
        case JobRequest::system: return systemJobMode (request.first);
        case JobRequest::file:   return fileInstallMode (request.first, request.second);
        case JobRequest::none:   break;
    }

    return std::nullopt;
}

juce::String runSystemJob (const Paths& paths, const juce::File& jobFile)
{
    const auto outcome = systemJobOutcome (paths, jobFile);

    // Without its result file the waiting batch sees a failure; so does the exit status.
    if (! resultFileOf (jobFile).replaceWithText (resultText (outcome)) && outcome.isEmpty())
        return errors::installFailed;

    return outcome;
}

juce::String installFile (const Paths& paths, const juce::File& package, const juce::String& id)
{
    if (paths.platform != Paths::mac || findPlugin (id) == nullptr
        || ! isPackage (package.getFullPathName()))
        return errors::installFailed;

    const BatchFolder batch (paths.support.getChildFile ("staging"));

    if (! batch.isValid())
        return errors::installFailed;

    const auto folder = batch.folder().getChildFile (id);
    // A file on disk comes with no claim, so a digest of it would be compared with nothing.
    const Fetched fetched { id, package, {} };

    auto outcome = unpack (paths, fetched, folder);

    if (outcome.isEmpty())
        outcome = place (paths, id, folder);

    removeEmptyTrash (paths);
    return outcome;
}

} // namespace manager
