#include "Batch.h"
#include "Errors.h"
#include "Download.h"
#include "PackageCache.h"
#include "Paused.h"
#include "Preferences.h"
#include "Staging.h"
#include "WindowsRoute.h"
#include "platform/AudioUnits.h"
#include "platform/FileLock.h"
#include "platform/UserActivity.h"
#include <optional>

namespace manager
{

namespace
{
/** The package files the list asks for; a kept ".part" of any other cannot be resumed. */
std::vector<juce::File> packagesOf (const Paths& paths, const std::vector<Item>& items)
{
    std::vector<juce::File> packages;

    for (const auto& item : items)
        if (const auto* plugin = findPlugin (item.plugin))
            packages.push_back (packageFile (paths, *plugin, item.version));

    return packages;
}

/** The system-wide bundles of a fetched plug-in that a removal has to delete. */
juce::StringArray systemCopiesOf (const Paths& paths, const Fetched& package)
{
    const auto& name = findPlugin (package.id)->name;
    juce::StringArray copies;

    for (const auto& candidate : { paths.systemComponents.getChildFile (name + ".component"),
                                   paths.systemVst3.getChildFile (name + ".vst3") })
        if (candidate.isDirectory())
            copies.add (candidate.getFullPathName());

    return copies;
}

using Packages = std::vector<std::pair<size_t, Fetched>>;

juce::String removeSystemCopies (const Paths& paths, const Packages& fetched,
                                 const juce::String& language, const Remover& remover, Reporter& report,
                                 const std::atomic<bool>* closing)
{
    juce::StringArray copies;
    const std::pair<size_t, Fetched>* first = nullptr;

    for (const auto& package : fetched)
        if (const auto own = systemCopiesOf (paths, package.second); ! own.isEmpty())
        {
            copies.addArray (own);
            first = first != nullptr ? first : &package;
        }

    if (first == nullptr)
        return {};

    if (! removable (paths, copies))
        return errors::installFailed;

    report.step (first->second, phases::waitingForPermission, first->first);
    auto removal = removalOf (copies, language);
    removal.stop = closing;
    return remover (removal);
}

bool isSet (const std::atomic<bool>* flag)
{
    return flag != nullptr && flag->load();
}

/** Gives every package the same outcome, as a step that serves them all ends. */
void endAll (const Packages& fetched, const juce::String& problem, std::vector<juce::String>& outcomes,
             Reporter& report)
{
    for (const auto& [position, package] : fetched)
    {
        outcomes[position] = problem;

        if (problem != errors::cancelled)
            report.failed (package.id, position, problem);
    }
}

/** Once every package that arrived is unpacked in `batch` (`unpacked` by place in the list): the
    one removal of system copies, then each plug-in's bundles placed, in the items' order; a
    plug-in that cannot be placed is put back whole and the next one goes on. A close withdraws
    the administrator's prompt and stops placing at the next bundle, its plug-in put back whole.
    Each outcome goes to its item's place in `outcomes`. */
void removeAndPlace (const Paths& paths, const Packages& fetched, const std::vector<Unpacked>& unpacked,
                     const OwnFolder& batch, const PlacingFolders& folders, const juce::String& language,
                     const Remover& remover, Reporter& report, const std::atomic<bool>* closing,
                     std::vector<juce::String>& outcomes, std::vector<DoomedCopy>* doomed)
{
    if (isSet (closing))
        return endAll (fetched, errors::cancelled, outcomes, report);

    auto problem = flushUnpacked (batch);

    if (problem.isEmpty())
        problem = removeSystemCopies (paths, fetched, language, remover, report, closing);

    if (problem.isNotEmpty())
        return endAll (fetched, problem, outcomes, report);

    // Hosts are told of what was placed, also when a later plug-in fails.
    AudioUnitsPlaced audioUnits;

    for (size_t i = 0; i < fetched.size(); ++i)
    {
        const auto& [position, package] = fetched[i];

        if (isSet (closing))
            return endAll (Packages (fetched.begin() + (std::ptrdiff_t) i, fetched.end()), errors::cancelled, outcomes, report);

        report.step (package, phases::placing, position);
        outcomes[position] = place (paths, unpacked[position], folders, closing, doomed);

        if (outcomes[position].isEmpty())
            audioUnits.placed();
        else if (outcomes[position] != errors::cancelled)
            report.failed (package.id, position, outcomes[position]);
    }
}

/** The batch's answer: "cancelled" after a stop, else the first item's failure in the list's
    order, else "". */
juce::String firstProblem (const std::vector<juce::String>& outcomes)
{
    if (outcomes.end() != std::find (outcomes.begin(), outcomes.end(), juce::String (errors::cancelled)))
        return errors::cancelled;

    for (const auto& problem : outcomes)
        if (problem.isNotEmpty())
            return problem;

    return {};
}

/** Every package whose plug-in was placed goes into the cache, where it is kept; the rest are
    deleted. */
void keepOrDeletePackages (const Paths& paths, const Packages& fetched, const std::vector<Item>& items,
                           const std::vector<juce::String>& outcomes, bool keeping)
{
    for (const auto& [position, package] : fetched)
        if (! package.kept && (! keeping || outcomes[position].isNotEmpty()
                               || ! keepPackage (paths, package.id, items[position].version, package.zip, package.sha256)))
            package.zip.deleteFile();
}
} // namespace

std::vector<Item> itemsFrom (const juce::var& list)
{
    std::vector<Item> items;

    if (const auto* array = list.getArray())
        for (const auto& element : *array)
        {
            const auto size = element.getProperty ("size", {});
            const auto from = element.getProperty ("from", {}).toString();
            items.push_back ({ element.getProperty ("plugin", {}).toString(),
                               element.getProperty ("version", {}).toString(),
                               size.isInt() || size.isInt64() || size.isDouble() ? juce::jmax ((juce::int64) 0, (juce::int64) size) : 0,
                               from == fromKept || from == fromKeptOrServer ? from : juce::String(),
                               juce::File() });
        }

    return items;
}

juce::String installAll (const Paths& paths, const juce::String& origin, const juce::String& token,
                         const std::vector<Item>& items, const juce::File& executable,
                         const juce::String& language, const Remover& remover,
                         const BatchControl& control)
{
    if (items.empty())
        return {};

    std::vector<const Plugin*> plugins;

    for (const auto& item : items)
        if (plugins.push_back (findPlugin (item.plugin)); plugins.back() == nullptr)
            return errors::installFailed;

    const CancelScope cancel (control.cancel);
    Reporter report (control.progress, items.size());

    // The person asked for it and may leave the computer meanwhile.
    const UserActivity activity ("Installing plug-ins");

    // Shared by every batch while it holds packages, so that recovery in another copy of the
    // program never takes them for what a killed batch left.
    const auto downloads = downloadsFolder (paths);
    const auto holdingPackages = ownFolder (downloads, true) ? FileLock::share (downloads) : FileLock();
    removeStalePartials (downloads, packagesOf (paths, items), pausedPackages (paths));

    // Opened before anything is unpacked: a target folder swapped after this is told apart.
    auto folders = PlacingFolders::open (paths);
    std::vector<DoomedCopy> doomed;

    // Made by the first unpack and deleted, with all it holds, when the batch ends.
    std::optional<BatchFolder> batch;
    // The windows route leaves unpacking and placing to a job; this build never takes it.
    const auto unpacksHere = paths.platform != Paths::windows;
    Arrivals arrivals (paths, origin, token, plugins, items, control.resumePausesMs, control.stall, report);
    const auto keeping = unpacksHere && cacheSettings (paths).keep;

    if (keeping)
        arrivals.keepPackages();

    const auto stopped = arrivals.run (cancel, unpacksHere ? &batch : nullptr);
    const auto fetched = arrivals.packages();
    auto outcomes = arrivals.outcomes();

    // What a pause kept outlasts this batch and the app; what arrived or went is no longer paused.
    settlePaused (paths, items, outcomes);

    // Up to the commit a stop wins, over a failure too: the page was told the batch would stop.
    // An ended session still places what arrived.
    if (stopped == errors::cancelled || (fetched.empty() ? cancel.cancelled() : ! cancel.commit()))
        outcomes.assign (items.size(), errors::cancelled);
    else if (! fetched.empty() && unpacksHere)
        removeAndPlace (paths, fetched, arrivals.unpacked(), batch->handle(), folders, language, remover, report,
                        cancel.closing(), outcomes, control.leftovers != nullptr ? &doomed : nullptr);
    else if (! fetched.empty())
        runJobRoute (paths, fetched, executable, report, outcomes);

    batch.reset();

    // Emptied by placing, or by the leftovers; it stays only while another copy still has
    // something in it.
    if (control.leftovers != nullptr && ! doomed.empty())
        *control.leftovers = Leftovers (paths, std::move (folders), std::move (doomed));
    else if (unpacksHere)
        removeEmptyTrash (paths);

    // Clean-up failures do not change what was installed; what stays is only disk space.
    keepOrDeletePackages (paths, fetched, items, outcomes, keeping);

    if (control.outcomes != nullptr)
        *control.outcomes = outcomes;

    return firstProblem (outcomes);
}

juce::String installAll (const Paths& paths, const juce::String& origin, const juce::String& token,
                         const std::vector<Item>& items, const juce::File& executable,
                         const BatchControl& control)
{
    if (items.empty())
        return {};

    return installAll (paths, origin, token, items, executable, language (paths), systemRemover(), control);
}

} // namespace manager
