#include "Batch.h"
#include "Errors.h"
#include "Catalogue.h"
#include "Download.h"
#include "JobRoute.h"
#include "Preferences.h"
#include "Staging.h"
#include "platform/FileKinds.h"
#include "platform/FileLock.h"
#include <optional>

namespace manager
{

namespace
{
juce::File packageFile (const Paths& paths, const Plugin& plugin, const juce::String& version)
{
    return downloadsFolder (paths)
                        .getChildFile (plugin.id + "-" + safeVersion (version) + ".zip");
}

juce::String platformSegment (const Paths& paths)
{
    return paths.platform == Paths::windows ? "windows" : "mac";
}

/** Tells the batch's steps to the caller, paced. */
class Reporter
{
public:
    Reporter (const ProgressSink& s, size_t itemCount) : sink (s), count ((int) itemCount) {}

    void operator() (const juce::String& plugin, const char* phase, size_t position,
                     juce::int64 done, juce::int64 total)
    {
        if (sink && pacer.due (plugin, phase, done, total))
            sink ({ plugin, phase, done, total, (int) position + 1, count });
    }

    /** A cut download about to be asked again; told every time, whatever the pace. */
    void resuming (const juce::String& plugin, size_t position, int attempt, int attempts, int pauseMs,
                   juce::int64 kept, juce::int64 total)
    {
        pacer.due (plugin, phases::resuming, kept, total);

        if (sink)
            sink ({ plugin, phases::resuming, kept, total, (int) position + 1, count, attempt, attempts, pauseMs });
    }

    /** A step whose bytes are the whole package's. */
    void step (const Fetched& package, const char* phase, size_t position)
    {
        const auto size = package.zip.getSize();
        (*this) (package.id, phase, position, size, size);
    }

private:
    const ProgressSink& sink;
    const int count;
    Pacer pacer;
};

/** Downloads and verifies one package; on failure nothing of it is left. */
juce::String fetch (const Paths& paths, const juce::String& origin, const juce::String& token,
                    const Item& item, size_t position, std::vector<Fetched>& fetched,
                    Reporter& report, const CancelScope& cancel, const std::vector<int>& pausesMs)
{
    const auto* plugin = findPlugin (item.plugin);

    if (plugin == nullptr)
        return errors::installFailed;

    const auto package = packageFile (paths, *plugin, item.version);
    Received received;
    DownloadControl control;
    control.cancel = cancel.flag();
    control.knownSize = item.size;
    control.progress = [&] (juce::int64 done, juce::int64 total)
    {
        report (plugin->id, phases::downloading, position, done, total);
    };

    Resumption resumption;
    resumption.pausesMs = pausesMs;
    resumption.waiting = [&] (int attempt, int attempts, juce::int64 kept, juce::int64 total)
    {
        report.resuming (plugin->id, position, attempt, attempts, pausesMs[(size_t) attempt - 1], kept, total);
    };

    report (plugin->id, phases::downloading, position, 0, 0);

    if (auto problem = downloadResuming (origin + "/v1/download/" + plugin->id + "/" + platformSegment (paths),
                                         token, package, received, control, resumption);
        problem.isNotEmpty())
        return problem;

    const auto size = package.getSize();
    report (plugin->id, phases::verifying, position, size, size);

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

juce::String removeSystemCopies (const Paths& paths, const std::vector<Fetched>& fetched,
                                 const juce::String& language, const Remover& remover, Reporter& report,
                                 const std::atomic<bool>* closing)
{
    juce::StringArray copies;
    std::optional<size_t> first;

    for (size_t i = 0; i < fetched.size(); ++i)
        if (const auto own = systemCopiesOf (paths, fetched[i]); ! own.isEmpty())
        {
            copies.addArray (own);
            first = first.value_or (i);
        }

    if (! first.has_value())
        return {};

    if (! removable (paths, copies))
        return errors::installFailed;

    report.step (fetched[*first], phases::waitingForPermission, *first);
    auto removal = removalOf (copies, language);
    removal.stop = closing;
    return remover (removal);
}

bool isSet (const std::atomic<bool>* flag)
{
    return flag != nullptr && flag->load();
}

juce::String unpackPlaceAndRemove (const Paths& paths, const std::vector<Fetched>& fetched,
                                   const juce::File& batch, const juce::String& language,
                                   const Remover& remover, Reporter& report, const std::atomic<bool>* closing)
{
    for (size_t i = 0; i < fetched.size(); ++i)
    {
        report.step (fetched[i], phases::unpacking, i);

        UnpackControl unpacking;
        unpacking.cancel = closing;

        if (auto problem = unpack (paths, fetched[i], batch.getChildFile (fetched[i].id), unpacking); problem.isNotEmpty())
            return problem;
    }

    if (isSet (closing))
        return errors::cancelled;

    if (auto problem = flushUnpacked (batch); problem.isNotEmpty())
        return problem;

    if (auto problem = removeSystemCopies (paths, fetched, language, remover, report, closing); problem.isNotEmpty())
        return problem;

    for (size_t i = 0; i < fetched.size(); ++i)
    {
        if (isSet (closing))
            return errors::cancelled;

        report.step (fetched[i], phases::placing, i);

        if (auto problem = place (paths, fetched[i].id, batch.getChildFile (fetched[i].id), closing); problem.isNotEmpty())
            return problem;
    }

    return {};
}

/** Unpacks and places in a batch folder of its own, deleted when done; on windows the job
    route does that work, tied to the same batch. */
juce::String installFetched (const Paths& paths, const std::vector<Fetched>& fetched,
                             const juce::File& executable, const juce::String& language,
                             const Remover& remover, Reporter& report, const std::atomic<bool>* closing)
{
    const BatchFolder batch (paths.support.getChildFile ("staging"));

    if (! batch.isValid())
        return errors::installFailed;

    if (paths.platform != Paths::windows)
    {
        const auto result = unpackPlaceAndRemove (paths, fetched, batch.folder(), language, remover, report, closing);

        // Emptied by placing; it stays only while another copy still has something in it.
        removeEmptyTrash (paths);
        return result;
    }

    // The job unpacks first; what it does next is not seen from here.
    report.step (fetched.front(), phases::unpacking, 0);
    return runJobRoute (paths, fetched, batch.name(), executable);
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
        {
            const auto size = element.getProperty ("size", {});
            items.push_back ({ element.getProperty ("plugin", {}).toString(),
                               element.getProperty ("version", {}).toString(),
                               size.isInt() || size.isInt64() || size.isDouble() ? juce::jmax ((juce::int64) 0, (juce::int64) size) : 0 });
        }

    return items;
}

juce::String safeVersion (const juce::String& version)
{
    return version.retainCharacters ("0123456789.");
}

juce::String installAll (const Paths& paths, const juce::String& origin, const juce::String& token,
                         const std::vector<Item>& items, const juce::File& executable,
                         const juce::String& language, const Remover& remover,
                         const BatchControl& control)
{
    if (items.empty())
        return {};

    const CancelScope cancel (control.cancel);
    Reporter report (control.progress, items.size());

    // Shared by every batch while it holds packages, so that recovery in another copy of the
    // program never takes them for what a killed batch left.
    const auto downloads = downloadsFolder (paths);
    const auto holdingPackages = ownFolder (downloads, true) ? FileLock::share (downloads) : FileLock();
    removeStalePartials (downloads, packagesOf (paths, items));
    std::vector<Fetched> fetched;

    for (size_t i = 0; i < items.size(); ++i)
    {
        auto problem = fetch (paths, origin, token, items[i], i, fetched, report, cancel, control.resumePausesMs);

        // A stop wins over whatever the cut transfer answered.
        if (cancel.cancelled())
            problem = errors::cancelled;

        if (problem.isNotEmpty())
        {
            deletePackages (fetched);
            return problem;
        }
    }

    if (! cancel.commit())
    {
        deletePackages (fetched);
        return errors::cancelled;
    }

    const auto result = installFetched (paths, fetched, executable, language, remover, report, cancel.closing());

    // Clean-up failures do not change what was installed; what stays is only disk space.
    deletePackages (fetched);
    return result;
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
