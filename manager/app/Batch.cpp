#include "Batch.h"
#include "Errors.h"
#include "Catalogue.h"
#include "Download.h"
#include "JobRoute.h"
#include "Preferences.h"
#include "Staging.h"

namespace manager
{

namespace
{
juce::File packageFile (const Paths& paths, const Plugin& plugin, const juce::String& version)
{
    return paths.support.getChildFile ("downloads")
                        .getChildFile (plugin.id + "-" + safeVersion (version) + ".zip");
}

juce::String platformSegment (const Paths& paths)
{
    return paths.platform == Paths::windows ? "windows" : "mac";
}

/** Downloads and verifies one package; on failure nothing of it is left. */
juce::String fetch (const Paths& paths, const juce::String& origin, const juce::String& token,
                    const Item& item, std::vector<Fetched>& fetched)
{
    const auto* plugin = findPlugin (item.plugin);

    if (plugin == nullptr)
        return errors::installFailed;

    const auto package = packageFile (paths, *plugin, item.version);
    Received received;

    if (auto problem = download (origin + "/v1/download/" + plugin->id + "/" + platformSegment (paths),
                                 token, package, received);
        problem.isNotEmpty())
        return problem;

    if (! isDigestClaim (received.claim) || ! received.sha256.equalsIgnoreCase (received.claim))
    {
        package.deleteFile();
        return errors::corruptDownload;
    }

    fetched.push_back ({ plugin->id, package, received.sha256 });
    return {};
}

/** The package files the list asks for; a kept ".part" of any other cannot be resumed. */
std::vector<juce::File> packagesOf (const Paths& paths, const std::vector<Item>& items)
{
    std::vector<juce::File> packages;

    for (const auto& item : items)
        if (const auto* plugin = findPlugin (item.plugin))
            packages.push_back (packageFile (paths, *plugin, item.version));

    return packages;
}

/** The system-wide bundles of the fetched plug-ins that a removal has to delete. */
juce::StringArray systemCopies (const Paths& paths, const std::vector<Fetched>& fetched)
{
    juce::StringArray copies;

    for (const auto& package : fetched)
    {
        const auto& name = findPlugin (package.id)->name;

        for (const auto& candidate : { paths.systemComponents.getChildFile (name + ".component"),
                                       paths.systemVst3.getChildFile (name + ".vst3") })
            if (candidate.isDirectory())
                copies.add (candidate.getFullPathName());
    }

    return copies;
}

juce::String unpackPlaceAndRemove (const Paths& paths, const std::vector<Fetched>& fetched,
                                   const juce::File& batch, const juce::String& language,
                                   const Remover& remover)
{
    for (const auto& package : fetched)
        if (auto problem = unpack (paths, package, batch.getChildFile (package.id)); problem.isNotEmpty())
            return problem;

    if (const auto copies = systemCopies (paths, fetched); ! copies.isEmpty())
    {
        if (! removable (paths, copies))
            return errors::installFailed;

        if (auto problem = remover (removalOf (copies, language)); problem.isNotEmpty())
            return problem;
    }

    for (const auto& package : fetched)
        if (auto problem = place (paths, package.id, batch.getChildFile (package.id)); problem.isNotEmpty())
            return problem;

    return {};
}

/** Unpacks and places in a batch folder of its own, deleted when done; on windows the job
    route does that work, tied to the same batch. */
juce::String installFetched (const Paths& paths, const std::vector<Fetched>& fetched,
                             const juce::File& executable, const juce::String& language,
                             const Remover& remover)
{
    const BatchFolder batch (paths.support.getChildFile ("staging"));

    if (! batch.isValid())
        return errors::installFailed;

    return paths.platform == Paths::windows
             ? runJobRoute (paths, fetched, batch.name(), executable)
             : unpackPlaceAndRemove (paths, fetched, batch.folder(), language, remover);
}

void deletePackages (const std::vector<Fetched>& fetched)
{
    for (const auto& package : fetched)
        package.zip.deleteFile();
}
} // namespace

std::vector<Item> itemsFrom (const juce::var& list)
{
    std::vector<Item> items;

    if (const auto* array = list.getArray())
        for (const auto& element : *array)
            items.push_back ({ element.getProperty ("plugin", {}).toString(),
                               element.getProperty ("version", {}).toString() });

    return items;
}

juce::String safeVersion (const juce::String& version)
{
    return version.retainCharacters ("0123456789.");
}

juce::String installAll (const Paths& paths, const juce::String& origin, const juce::String& token,
                         const std::vector<Item>& items, const juce::File& executable,
                         const juce::String& language, const Remover& remover)
{
    if (items.empty())
        return {};

    removeStalePartials (paths.support.getChildFile ("downloads"), packagesOf (paths, items));
    std::vector<Fetched> fetched;

    for (const auto& item : items)
    {
        if (auto problem = fetch (paths, origin, token, item, fetched); problem.isNotEmpty())
        {
            deletePackages (fetched);
            return problem;
        }
    }

    const auto result = installFetched (paths, fetched, executable, language, remover);

    // Clean-up failures do not change what was installed; what stays is only disk space.
    deletePackages (fetched);
    return result;
}

juce::String installAll (const Paths& paths, const juce::String& origin, const juce::String& token,
                         const std::vector<Item>& items, const juce::File& executable)
{
    if (items.empty())
        return {};

    return installAll (paths, origin, token, items, executable, language (paths), systemRemover());
}

} // namespace manager
