#include "Recovery.h"
#include "Bundles.h"
#include "Catalogue.h"
#include "Download.h"
#include "Paused.h"
#include "PlacingRecord.h"
#include "Staging.h"
#include "platform/FileKinds.h"
#include "platform/OwnFolder.h"
#include "platform/FileTree.h"
#include <algorithm>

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
juce::StringArray livingBatches (const OwnFolder& staging)
{
    juce::StringArray living;

    for (const auto& name : staging.names())
        if (const auto entry = staging.entry (name); entry && entry->type == TreeEntry::folder)
            if (isLockedElsewhere (staging.path().getChildFile (name).getChildFile (batchLockName)))
                living.add (name);

    return living;
}

/** Handles one copy set aside by a batch that has ended: a whole old bundle whose place is
    empty goes back (or, when it cannot, stays for the next start rather than be lost); every
    other copy is removed. */
template <typename MoveTo, typename Remove>
void settle (const Paths& paths, const SetAside& aside, MoveTo&& moveTo, Remove&& remove)
{
    const auto target = bundleTarget (paths, aside.bundle);

    if (aside.kind == SetAside::old && ! somethingAt (target))
    {
        if (target.getParentDirectory().createDirectory())
            moveTo (target);

        return;
    }

    remove();
}

void recoverTrash (const Paths& paths, const OwnFolder& staging, const juce::StringArray& living)
{
    const auto trash = staging.child (trashFolderName);
    const auto bundles = allBundleNames (paths);

    for (const auto& name : trash.names())
    {
        const auto aside = SetAside::fromTrashName (name);

        if (aside && living.contains (aside->batch))
            continue;

        // Nothing but set-aside bundles belongs in the trash; anything else is only disk space.
        if (aside && bundles.contains (aside->bundle))
            settle (paths, *aside, [&] (const juce::File& target) { trash.moveOut (name, target); },
                    [&] { trash.remove (name); });
        else
            trash.remove (name);
    }

    staging.removeIfEmpty (trashFolderName);
}

/** One entry in an open folder, where a bundle may be found after a crash. */
struct Spot
{
    const OwnFolder* folder = nullptr;
    juce::String name;

    bool holds (const Identity& identity) const { return identityOf (*folder, name) == identity; }
    bool filled() const { return folder->entry (name).has_value(); }
    bool operator== (const Spot& other) const { return folder == other.folder && name == other.name; }
};

/** Where one bundle of a plug-in that was being placed is: the old one (nothing to find when
    its place was empty) and the new one, whole. */
struct Found
{
    const PlacingRecord::Bundle* bundle = nullptr;
    const OwnFolder* target = nullptr;
    Spot place;
    std::optional<Spot> old, fresh;
};

/** Every place the renames of `place` can have left a bundle's old and new copy. Anything at its
    place that is not the old bundle was put there whole. A copy made beside the target is whole
    once the old one has been renamed beside it, which follows the copy's flush. */
Found find (const PlacingRecord& record, const PlacingRecord::Bundle& bundle, const OwnFolder& target,
            const OwnFolder& trash, const OwnFolder& unpacked)
{
    const Spot place { &target, bundle.name };
    const Spot inTrash { &trash, SetAside { bundle.name, record.batch, SetAside::old }.trashName() };
    const Spot beside { &target, SetAside { bundle.name, record.batch, SetAside::old }.siblingName() };
    const Spot copy { &target, SetAside { bundle.name, record.batch, SetAside::fresh }.siblingName() };
    const Spot staged { &unpacked, bundle.name };
    Found found { &bundle, &target, place, {}, {} };

    if (bundle.old.has_value())
        for (const auto& spot : { place, inTrash, beside })
            if (spot.holds (*bundle.old))
                found.old = spot;

    if (place.filled() && ! (bundle.old.has_value() && place.holds (*bundle.old)))
        found.fresh = place;
    else if (staged.holds (bundle.fresh))
        found.fresh = staged;
    else if (copy.holds (bundle.fresh) || (copy.filled() && bundle.old.has_value() && beside.holds (*bundle.old)))
        found.fresh = copy;
    else if (inTrash.holds (bundle.fresh))
        found.fresh = inTrash;

    return found;
}

/** Takes whatever is at the bundle's place away for good. */
void clearPlace (const Found& found, const juce::String& batch)
{
    const auto doomed = SetAside { found.bundle->name, batch, SetAside::gone }.siblingName();
    found.target->remove (doomed);

    if (found.place.filled() && found.target->rename (found.place.name, doomed))
        found.target->remove (doomed);
}

/** Moves `from` to the bundle's place: a rename, or across volumes a whole copy made durable
    beside it first. */
bool moveInto (const Found& found, const Spot& from, const juce::String& batch)
{
    constexpr auto never = OwnFolder::Replace::never;
    const auto& target = *found.target;

    if (from.folder->renameInto (from.name, target, found.place.name, never))
        return true;

    const auto copy = SetAside { found.bundle->name, batch, SetAside::fresh }.siblingName();

    if (target.remove (copy) && copyTree (*from.folder, from.name, target, copy) && target.flushVolume()
        && target.renameInto (copy, target, found.place.name, never))
        return true;

    target.remove (copy);
    return false;
}

/** A plug-in whose placing a crash cut short: finished when it may be (it was not being put
    back) and every new bundle is whole somewhere, otherwise put back to its old bundles, so that
    both are at one version. */
void settlePlacing (const Paths& paths, const PlacingRecord& record, const OwnFolder& trash, const OwnFolder& unpacked,
                    bool mayFinish)
{
    std::vector<OwnFolder> targets;
    std::vector<Found> bundles;
    targets.reserve (record.bundles.size());

    for (const auto& bundle : record.bundles)
    {
        const auto folder = bundleTarget (paths, bundle.name).getParentDirectory();
        targets.push_back (OwnFolder::openFollowing (folder));

        // A first install's folder, made when its first bundle went in: this one's has not yet.
        if (! targets.back().isOpen() && ! folder.exists() && folder.createDirectory())
            targets.back() = OwnFolder::openFollowing (folder);

        if (! targets.back().isOpen())
        {
            juce::Logger::writeToLog ("could not settle " + record.plugin + " after a crash: the folder of " + bundle.name + " cannot be opened");
            return;
        }

        bundles.push_back (find (record, bundle, targets.back(), trash, unpacked));
    }

    const auto finish = mayFinish && std::all_of (bundles.begin(), bundles.end(), [] (const Found& found) { return found.fresh.has_value(); });
    auto whole = true;

    for (const auto& found : bundles)
    {
        const auto& wanted = finish ? found.fresh : found.old;

        if (wanted.has_value() && *wanted == found.place)
            continue;

        // An old bundle found nowhere: better the new one whole than none at all.
        if (! wanted.has_value() && found.bundle->old.has_value())
        {
            whole = false;
            continue;
        }

        clearPlace (found, record.batch);
        whole = (! wanted.has_value() || moveInto (found, *wanted, record.batch)) && whole;
        found.target->flush();
    }

    juce::Logger::writeToLog ("after a crash while placing " + record.plugin + ", its " + (finish ? "new" : "old") + " bundles are in place"
                              + (whole ? juce::String() : "; some could not be put there, so install it again"));
}

/** The plug-ins that ended batches were placing when they stopped: each has its record, read
    as outside input; one that is not whole is deleted and what was set aside settles as usual. */
void settleRecords (const Paths& paths, const OwnFolder& staging, const juce::StringArray& living)
{
    const auto trash = staging.child (trashFolderName);

    for (const auto& batchName : staging.names())
    {
        const auto batch = living.contains (batchName) || batchName == trashFolderName ? OwnFolder() : staging.child (batchName);

        for (const auto& plugin : batch.isOpen() ? catalogue() : std::vector<Plugin>())
        {
            const auto unpacked = batch.child (plugin.id);

            for (const juce::String name : { placingRecordName, puttingBackRecordName })
            {
                if (! unpacked.entry (name).has_value())
                    continue;

                if (const auto record = PlacingRecord::read (paths, unpacked, name, plugin.id, batchName))
                    settlePlacing (paths, *record, trash, unpacked, name == placingRecordName);
                else
                    juce::Logger::writeToLog ("the record of placing " + plugin.id + " in " + unpacked.path().getFullPathName()
                                              + " is not whole; it is deleted and what was set aside is put back as it stands");

                unpacked.remove (name);
                unpacked.flush();
            }
        }
    }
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
    // Not a structured binding: clang before 16 cannot capture one in a lambda.
    for (const auto& sibling : siblings (paths))
    {
        const auto& entry = sibling.first;

        if (! living.contains (sibling.second.batch))
            settle (paths, sibling.second, [&] (const juce::File& target) { renameEntry (entry, target); },
                    [&] { entry.deleteRecursively(); });
    }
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
void removeEnded (const OwnFolder& staging, const juce::String& name)
{
    for (int attempt = 0; attempt < removalAttempts; ++attempt)
    {
        if (staging.remove (name))
            return;

        juce::Thread::sleep (removalPauseMs);
    }
}

/** Batch folders and job files of batches that ended; nothing else belongs in staging. */
void removeEndedBatches (const OwnFolder& staging, const juce::StringArray& living)
{
    for (const auto& name : staging.names())
    {
        if (name == trashFolderName || living.contains (name) || living.contains (batchOfJobFile (name)))
            continue;

        removeEnded (staging, name);
    }
}

/** The packages in the downloads folder, whatever they are: a link is removed, never followed. */
void removePackages (const juce::File& downloads)
{
    const auto folder = OwnFolder::open (downloads);

    for (const auto& name : folder.names())
        if (name.endsWith (".zip"))
            folder.remove (name);
}

/** Every batch shares a lock on the downloads folder while it holds packages: alone there, a
    package is what a killed batch left. */
void removeLeftPackages (const juce::File& downloads)
{
    const auto alone = FileLock::tryAlone (downloads);

    if (alone.isHeld())
        removePackages (downloads);
}

void recoverStaging (const Paths& paths, const juce::File& stagingPath)
{
    const bool placing = stagingPath == placingStaging (paths);

    // Copies beside a target need the staging lock too: a batch may be starting right now.
    if (! isOwnFolder (stagingPath) && ! (placing && ! siblings (paths).empty()))
        return;

    // Without the staging lock there is no telling who works here: touch nothing.
    const auto guard = ownFolder (stagingPath, true) ? lockStaging (stagingPath) : FileLock();
    const auto staging = guard.isHeld() ? OwnFolder::open (stagingPath) : OwnFolder();

    if (! staging.isOpen())
        return;

    ownFolder (stagingPath.getChildFile (trashFolderName), false);
    const auto living = livingBatches (staging);

    if (placing)
    {
        settleRecords (paths, staging, living);
        recoverTrash (paths, staging, living);
        recoverSiblings (paths, living);
    }

    removeEndedBatches (staging, living);

    // Every batch holds its lock from its first download on: with none alive, a package in the
    // downloads folder is what a killed batch left.
    if (living.isEmpty() && stagingPath == stagingFolder (paths))
        removePackages (downloadsFolder (paths));
}

/** The folders the app keeps its own things in: each must be a folder itself before anything in
    it is touched. */
void setAsideWhatIsNoFolder (const Paths& paths)
{
    ownFolder (paths.support, false);

    for (const auto& folder : { stagingFolder (paths), downloadsFolder (paths), packageCacheFolder (paths), manualsFolder (paths) })
        ownFolder (folder, false);

    if (paths.machineStaging != juce::File())
        ownFolder (paths.machineStaging, false);
}
} // namespace

void recover (const Paths& paths)
{
    if (paths.support == juce::File())
        return;

    setAsideWhatIsNoFolder (paths);
    recoverStaging (paths, stagingFolder (paths));

    if (placingStaging (paths) != stagingFolder (paths) && placingStaging (paths) != juce::File())
        recoverStaging (paths, placingStaging (paths));

    // A paused download is kept until the person goes on with it or cancels it.
    removeStalePartialsSparing (downloadsFolder (paths), pausedPackages (paths));
    removeLeftPackages (downloadsFolder (paths));
}

} // namespace manager
