#include "Recovery.h"
#include "Bundles.h"
#include "Catalogue.h"
#include "Download.h"
#include "Staging.h"
#include "platform/FileTree.h"

namespace manager
{

namespace
{
constexpr int removalAttempts = 10;
constexpr int removalPauseMs = 20;

juce::Array<juce::File> entriesOf (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                  juce::File::FollowSymlinks::no);
}

/** Every bundle folder name of the catalogue on this platform. */
juce::StringArray allBundleNames (const Paths& paths)
{
    juce::StringArray names;

    for (const auto& plugin : catalogue())
        names.addArray (bundleNames (paths, plugin));

    return names;
}

/** The batches of `staging` whose lock a living copy holds, taken under the staging lock, so
    none can be added while recovery runs. */
juce::StringArray livingBatches (const juce::File& staging)
{
    juce::StringArray living;

    for (const auto& entry : entriesOf (staging))
        if (entry.isDirectory() && isLockedElsewhere (entry.getChildFile (batchLockName)))
            living.add (entry.getFileName());

    return living;
}

/** Handles one copy set aside by a batch that has ended: a whole old bundle whose place is
    empty goes back (or, when it cannot, stays for the next start rather than be lost); every
    other copy is removed. */
void settle (const Paths& paths, const juce::File& copy, const SetAside& aside)
{
    const auto target = bundleTarget (paths, aside.bundle);

    if (aside.kind == SetAside::old && ! somethingAt (target))
    {
        if (target.getParentDirectory().createDirectory())
            renameEntry (copy, target);

        return;
    }

    copy.deleteRecursively();
}

void recoverTrash (const Paths& paths, const juce::StringArray& living)
{
    const auto trash = trashFolder (paths);
    const auto bundles = allBundleNames (paths);

    for (const auto& entry : entriesOf (trash))
    {
        const auto aside = SetAside::fromTrashName (entry.getFileName());

        if (aside && living.contains (aside->batch))
            continue;

        // Nothing but set-aside bundles belongs in the trash; anything else is only disk space.
        if (aside && bundles.contains (aside->bundle))
            settle (paths, entry, *aside);
        else
            entry.deleteRecursively();
    }

    trash.deleteFile(); // only when it is empty
}

/** The folders where copies are left beside their targets: the person's own plug-in folders. */
juce::Array<juce::File> targetFolders (const Paths& paths)
{
    juce::Array<juce::File> folders;

    for (const auto& name : allBundleNames (paths))
        folders.addIfNotAlreadyThere (bundleTarget (paths, name).getParentDirectory());

    return folders;
}

/** The copies beside the targets: only names that are ours, of our bundles, in the folder that
    bundle goes to. */
std::vector<std::pair<juce::File, SetAside>> siblings (const Paths& paths)
{
    const auto bundles = allBundleNames (paths);
    std::vector<std::pair<juce::File, SetAside>> found;

    for (const auto& folder : targetFolders (paths))
        for (const auto& entry : entriesOf (folder))
            if (const auto aside = SetAside::fromSiblingName (entry.getFileName()))
                if (bundles.contains (aside->bundle) && bundleTarget (paths, aside->bundle).getParentDirectory() == folder)
                    found.emplace_back (entry, *aside);

    return found;
}

void recoverSiblings (const Paths& paths, const juce::StringArray& living)
{
    for (const auto& [entry, aside] : siblings (paths))
        if (! living.contains (aside.batch))
            settle (paths, entry, aside);
}

/** The batch a job file ("job-" + batch + ".json", its result with ".result" added) belongs to. */
juce::String batchOfJobFile (const juce::String& name)
{
    const auto job = name.endsWith (".result") ? name.dropLastCharacters (7) : name;

    if (! job.startsWith ("job-") || ! job.endsWith (".json"))
        return {};

    return job.substring (4, job.length() - 5);
}

/** Deletes a batch folder of a copy that died. A child it started may still be writing there
    for a moment; once the folder itself is gone, it can write no more. */
void removeEnded (const juce::File& entry)
{
    for (int attempt = 0; attempt < removalAttempts; ++attempt)
    {
        if (entry.deleteRecursively() && ! somethingAt (entry))
            return;

        juce::Thread::sleep (removalPauseMs);
    }
}

/** Batch folders and job files of batches that ended; nothing else belongs in staging. */
void removeEndedBatches (const juce::File& staging, const juce::StringArray& living)
{
    for (const auto& entry : entriesOf (staging))
    {
        const auto name = entry.getFileName();

        if (name == "trash" || living.contains (name) || living.contains (batchOfJobFile (name)))
            continue;

        removeEnded (entry);
    }
}

/** Every batch shares a lock on the downloads folder while it holds packages: alone there, a
    package is what a killed batch left. */
void removeLeftPackages (const juce::File& downloads)
{
    const auto alone = FileLock::tryAlone (downloads);

    if (! alone.isHeld())
        return;

    for (const auto& package : downloads.findChildFiles (juce::File::findFiles, false, "*.zip"))
        package.deleteFile();
}

void recoverStaging (const Paths& paths, const juce::File& staging)
{
    const bool placing = staging == placingStaging (paths);

    // Copies beside a target need the staging lock too: a batch may be starting right now.
    if (! staging.isDirectory() && ! (placing && ! siblings (paths).empty()))
        return;

    // Without the staging lock there is no telling who works here: touch nothing.
    const auto guard = staging.createDirectory() ? lockStaging (staging) : FileLock();

    if (! guard.isHeld())
        return;

    const auto living = livingBatches (staging);

    if (placing)
    {
        recoverTrash (paths, living);
        recoverSiblings (paths, living);
    }

    removeEndedBatches (staging, living);

    // Every batch holds its lock from its first download on: with none alive, a package in the
    // downloads folder is what a killed batch left.
    if (living.isEmpty() && staging == paths.support.getChildFile ("staging"))
        for (const auto& package : downloadsFolder (paths).findChildFiles (juce::File::findFiles, false, "*.zip"))
            package.deleteFile();
}
} // namespace

void recover (const Paths& paths)
{
    if (paths.support == juce::File())
        return;

    recoverStaging (paths, paths.support.getChildFile ("staging"));

    if (placingStaging (paths) != paths.support.getChildFile ("staging") && placingStaging (paths) != juce::File())
        recoverStaging (paths, placingStaging (paths));

    removeStalePartials (downloadsFolder (paths));
    removeLeftPackages (downloadsFolder (paths));
}

} // namespace manager
