#include "Bundles.h"
#include "Errors.h"
#include "Catalogue.h"
#include "ArchiveTree.h"
#include "Extract.h"
#include "PlacingRecord.h"
#include "Staging.h"
#include "platform/FileKinds.h"
#include "platform/FileTree.h"
#include "platform/Volumes.h"
#include <algorithm>

namespace manager
{

namespace
{
// Room kept free beside the extracted tree: folders' own blocks, the file system's bookkeeping.
constexpr juce::int64 spareBytes = 8 << 20;

/** Whether the volume that will hold `folder` has room for the tree and some to spare. */
bool hasRoomFor (const PlannedTree& tree, const juce::File& folder)
{
    return tree.bytesOnDisk() + spareBytes <= bytesFreeFor (folder);
}

/** Removes a copy for good, renamed first so that no recovery takes a half-deleted copy for a
    whole one. What stays when deleting fails is only disk space; recovery takes it later. */
void discard (const OwnFolder& in, const juce::String& copy, const juce::String& doomed)
{
    in.remove (doomed);
    in.remove (in.rename (copy, doomed) ? doomed : copy);
}

/** One bundle put in its place: the old copy it replaced, set aside under `kept` in `keptIn`
    (none when there was no old bundle), stays until every bundle of the plug-in is in place, so
    that the plug-in can go back whole should a later one fail. */
struct Placed
{
    const OwnFolder* folder = nullptr;  // the target folder
    juce::String name;
    const OwnFolder* keptIn = nullptr;
    juce::String kept;
    juce::String keptDoomed;            // where the kept copy is renamed to be deleted, in `keptIn`
    juce::String newDoomed;             // where the new bundle is renamed should it have to go
};

enum class Swap { placed, untouched, brokenOff };

juce::String besideName (const juce::String& name, const juce::String& batch, SetAside::Kind kind)
{
    return SetAside { name, batch, kind }.siblingName();
}

constexpr auto never = OwnFolder::Replace::never;

/** The quick way, when the trash and the new bundle lie on the target's volume: the old bundle
    into the trash, the new one into its place. A crash in between leaves the old bundle in the
    trash and its place empty, which recovery puts right. */
Swap swapThroughTrash (const OwnFolder& source, const OwnFolder& trash, Placed& placed, const juce::String& batch)
{
    const auto& target = *placed.folder;
    SetAside backup { placed.name, batch, SetAside::old };
    const auto aside = backup.trashName();

    // Something of this batch's own already there is a copy an earlier discard left.
    if (! trash.isOpen() || ! trash.remove (aside) || ! target.renameInto (placed.name, trash, aside, never))
        return Swap::untouched;

    if (! source.renameInto (placed.name, target, placed.name, never))
        return trash.renameInto (aside, target, placed.name, never) ? Swap::untouched : Swap::brokenOff;

    backup.kind = SetAside::gone;
    placed.keptIn = &trash;
    placed.kept = aside;
    placed.keptDoomed = backup.trashName();
    return Swap::placed;
}

/** The way across volumes: the new bundle is made whole beside the target, on the target's own
    volume, and only then swapped in by renames; the old one stays beside it. With too little
    room the copy fails and the old bundle is untouched. `stillWritten` checks the source once
    the copy is made, so that the copy holds what was written. */
juce::String swapBeside (const Paths& paths, const OwnFolder& source, Placed& placed, const juce::String& batch,
                         const std::function<bool()>& stillWritten)
{
    const auto& target = *placed.folder;
    const auto& name = placed.name;
    const auto fresh = besideName (name, batch, SetAside::fresh);
    const auto old = besideName (name, batch, SetAside::old);

    // A copy across volumes is made durable on its own volume before it is swapped in.
    if (! target.remove (fresh)
        || ! (source.renameInto (name, target, fresh, never)
              || (copyTree (source, name, target, fresh) && stillWritten() && target.flushVolume())))
    {
        target.remove (fresh);
        return errors::installFailed;
    }

    if (! target.entry (name).has_value())
    {
        if (target.renameInto (fresh, target, name, never))
            return {};

        target.remove (fresh);
        return errors::installFailed;
    }

    if (! target.remove (old) || ! target.renameInto (name, target, old, never))
    {
        target.remove (fresh);
        return paths.platform == Paths::windows ? errors::pluginInUse : errors::installFailed;
    }

    if (! target.renameInto (fresh, target, name, never))
    {
        // Should even this fail, recovery puts the old bundle back at the next start.
        target.renameInto (old, target, name, never);
        target.remove (fresh);
        return errors::installFailed;
    }

    placed.keptIn = &target;
    placed.kept = old;
    placed.keptDoomed = besideName (name, batch, SetAside::gone);
    return {};
}

/** Whether the bundle `name` in `folder` is still what was written: the same entries, each the
    same file (device and inode) of the same size and last changed when it was finished. The
    bundle's own folder is compared by identity alone, since a rename changes its change time. */
bool stillAsWritten (const OwnFolder& folder, const juce::String& name, const Stamps& written)
{
    if (written.find (name) == written.end())
        return false;

    const auto inside = name + "/";
    const auto inBundle = (size_t) std::count_if (written.begin(), written.end(),
                                                  [&] (const auto& made) { return made.first == name || made.first.startsWith (inside); });
    std::atomic<size_t> found { 0 };

    // On several threads: most of a listing's time is the disk's.
    const auto same = folder.visitTreeOf (name, listingThreads(), [&] (const TreeEntry& entry, int)
    {
        const auto recorded = written.find (entry.path);

        if (recorded == written.end() || ++found > inBundle)
            return false;

        const auto sameEntry = entry.stamp.device == recorded->second.device && entry.stamp.inode == recorded->second.inode;
        return sameEntry && (entry.path == name || entry.stamp == recorded->second);
    });

    return same && found == inBundle;
}

/** Places one bundle; see `place`. The old bundle is never deleted before the new one is whole
    in its place, and is kept in `placed` for the caller to discard or put back. */
juce::String placeBundle (const Paths& paths, const Unpacked& unpacked, const OwnFolder& trash, Placed& placed,
                          const juce::String& batch)
{
    const auto& target = *placed.folder;
    const auto& name = placed.name;
    placed.newDoomed = besideName (name, batch, SetAside::gone);

    // The target folder must still be the one the batch opened when it began; one swapped for
    // another since is nowhere the person would find their plug-in.
    if (! target.isOpen())
    {
        juce::Logger::writeToLog ("could not place " + name + ": its folder could not be made or opened; nothing was placed");
        return errors::installFailed;
    }

    if (! target.stillAtItsPath())
    {
        juce::Logger::writeToLog ("could not place " + name + ": the folder " + target.path().getFullPathName()
                                  + " was replaced by another while installing; nothing was placed");
        return errors::installFailed;
    }

    const auto checked = [&] { return stillAsWritten (unpacked.folder, name, unpacked.written); };

    if (! checked())
    {
        juce::Logger::writeToLog ("could not place " + name + ": what was unpacked in " + unpacked.folder.path().getFullPathName()
                                  + " changed after it was written; nothing was placed");
        return errors::installFailed;
    }

    if (! target.entry (name).has_value())
    {
        if (unpacked.folder.renameInto (name, target, name, never))
            return {};
    }
    else
    {
        switch (swapThroughTrash (unpacked.folder, trash, placed, batch))
        {
            case Swap::placed:    return {};
            case Swap::brokenOff: return errors::installFailed;
            case Swap::untouched: break;
        }
    }

    return swapBeside (paths, unpacked.folder, placed, batch, checked);
}

/** Every bundle of the plug-in is in place: the old copies go for good, at once, or with
    `doomed` given renamed to be deleted later and added there. */
void keepNew (const std::vector<Placed>& placed, std::vector<DoomedCopy>* doomed)
{
    for (const auto& bundle : placed)
    {
        if (bundle.keptIn == nullptr)
            continue;

        if (doomed == nullptr)
        {
            discard (*bundle.keptIn, bundle.kept, bundle.keptDoomed);
            continue;
        }

        const auto& in = *bundle.keptIn;
        in.remove (bundle.keptDoomed);
        doomed->push_back ({ bundle.name, bundle.keptIn != bundle.folder,
                             in.rename (bundle.kept, bundle.keptDoomed) ? bundle.keptDoomed : bundle.kept });
    }
}

/** A later bundle of the plug-in failed: the ones already placed go back to their old copies,
    or away where there was none, so the plug-in stays at one version. Where the volume can, the
    old and the new change places in one step; otherwise each step is a rename on the target's
    own volume. A crash between them leaves what recovery puts right. */
void putBackOld (const std::vector<Placed>& placed)
{
    for (auto bundle = placed.rbegin(); bundle != placed.rend(); ++bundle)
    {
        const auto& target = *bundle->folder;
        target.remove (bundle->newDoomed);

        // The new one now has the kept copy's name, with the place filled: recovery never takes
        // it for the old.
        if (bundle->keptIn != nullptr && bundle->keptIn->exchange (bundle->kept, target, bundle->name))
        {
            discard (*bundle->keptIn, bundle->kept, bundle->keptDoomed);
            continue;
        }

        if (! target.rename (bundle->name, bundle->newDoomed))
        {
            juce::Logger::writeToLog ("could not take back " + target.path().getChildFile (bundle->name).getFullPathName());
            continue;
        }

        if (bundle->keptIn != nullptr && ! bundle->keptIn->renameInto (bundle->kept, target, bundle->name, never))
        {
            // Better the new one whole than none at all.
            target.renameInto (bundle->newDoomed, target, bundle->name, never);
            juce::Logger::writeToLog ("could not put back the old " + target.path().getChildFile (bundle->name).getFullPathName());
            continue;
        }

        target.remove (bundle->newDoomed);
    }
}

/** What is at each bundle's target now and what goes there, for the record written before the
    first rename. */
std::optional<PlacingRecord> recordOf (const Paths& paths, const Plugin& plugin, const Unpacked& unpacked,
                                       const PlacingFolders& folders, const juce::String& batch)
{
    PlacingRecord record { unpacked.id, batch, {} };

    for (const auto& name : bundleNames (paths, plugin))
    {
        const auto fresh = identityOf (unpacked.folder, name);

        if (! fresh.has_value())
            return std::nullopt;

        record.bundles.push_back ({ name, identityOf (folders.targetOf (name), name), *fresh });
    }

    return record;
}

/** The folders `place` writes into must be real folders; an empty one would resolve against
    whatever the working folder happens to be. */
bool hasFolders (const Paths& paths)
{
    if (paths.platform == Paths::windows)
        return paths.systemVst3 != juce::File() && paths.machineStaging != juce::File();

    return paths.userComponents != juce::File() && paths.userVst3 != juce::File()
        && paths.support != juce::File();
}
} // namespace

juce::String remedyText (Remedy remedy)
{
    switch (remedy)
    {
        case Remedy::downloadAgain:  return "download the package again; should it be refused again, ask Brevaton Audio for a corrected one";
        case Remedy::askForAnother:  return "this package cannot be installed as it is; ask Brevaton Audio for a corrected one";
        case Remedy::freeSpace:      return "free that much space there and try again";
        case Remedy::checkTheDisk:   return "check the free space and the disk, and try again";
        case Remedy::tryAgain:       return "something else changed the staging folder while the package was written there; try again";
        case Remedy::checkTheFolder: return "check that the folder is yours and can be written, and try again";
        case Remedy::useAnotherId:   return "use one of the catalogue's plug-in ids";
        case Remedy::none:           break;
    }

    return {};
}

void deletePackage (const Fetched& package)
{
    if (! package.kept)
        package.zip.deleteFile();
}

bool isPackageFile (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && isRegularFile (juce::File (path));
}

namespace
{
/** Unpacks into the folder `name` beneath the open `batch`; see `unpack`. */
juce::String unpackNamed (const Paths& paths, const Fetched& fetched, const OwnFolder& batch, const juce::String& name,
                          Unpacked& into, const UnpackControl& control)
{
    const auto refuse = [&] (const juce::String& code, const juce::String& why, Remedy remedy)
    {
        // A stop is no failure to remedy.
        const auto line = fetched.id + ": " + why + (code == errors::cancelled ? juce::String() : "; " + remedyText (remedy));

        if (control.explain)
            control.explain (line);
        else
            juce::Logger::writeToLog (line);

        if (control.remedy != nullptr && code != errors::cancelled)
            *control.remedy = remedy;

        return code;
    };

    const auto* plugin = findPlugin (fetched.id);

    if (plugin == nullptr)
        return refuse (errors::installFailed, "no such plug-in in the catalogue", Remedy::useAnotherId);

    const auto contents = readArchive (fetched.zip);

    if (! contents.isValid())
        return refuse (errors::corruptDownload, contents.problem, Remedy::downloadAgain);

    juce::String why;
    const auto tree = plannedTree (contents.entries, bundleNames (paths, *plugin), &why, control.cancel);

    if (! tree.has_value())
        return refuse (control.cancel != nullptr && control.cancel->load() ? errors::cancelled : errors::corruptDownload,
                       why, Remedy::askForAnother);

    if (! batch.isOpen())
        return refuse (errors::installFailed, "could not open the folder " + quoted (batch.path().getFullPathName()), Remedy::checkTheFolder);

    const auto folder = batch.path().getChildFile (name);

    if (! hasRoomFor (*tree, folder))
        return refuse (errors::noSpace, "the package needs " + juce::File::descriptionOfSizeInBytes (tree->bytesOnDisk() + spareBytes)
                                              + " free beside " + quoted (batch.path().getFullPathName()) + ", which has less", Remedy::freeSpace);

    ExtractControl extraction;
    extraction.cancel = control.cancel;
    auto written = extractTree (fetched.zip, contents, *tree, batch, name, extraction);

    if (written.code.isNotEmpty())
        return refuse (written.code, written.problem, written.code == errors::corruptDownload ? Remedy::downloadAgain : Remedy::checkTheDisk);

    if (written.companionsDropped > 0)
        juce::Logger::writeToLog (fetched.id + ": " + juce::String (written.companionsDropped)
                                  + " AppleDouble companions (._ files) were checked and not written: extended attributes are kept on a Mac only");

    // Written by handles beneath the fresh folder; anything else that changed it since is refused.
    auto unpacked = batch.child (name);

    if (! holdsExactly (unpacked, *tree))
    {
        batch.remove (name);
        return refuse (errors::corruptDownload, "what is on disk is no longer the tree the package holds", Remedy::tryAgain);
    }

    into = { fetched.id, std::move (unpacked), std::move (written.written) };
    return {};
}
} // namespace

juce::String unpack (const Paths& paths, const Fetched& fetched, const OwnFolder& batch, Unpacked& into,
                     const UnpackControl& control)
{
    return unpackNamed (paths, fetched, batch, fetched.id, into, control);
}

juce::String unpack (const Paths& paths, const Fetched& fetched, const juce::File& folder, const UnpackControl& control)
{
    if (! folder.getParentDirectory().createDirectory())
        return errors::installFailed;

    Unpacked unpacked;
    return unpackNamed (paths, fetched, OwnFolder::open (folder.getParentDirectory()), folder.getFileName(), unpacked, control);
}

juce::String flushUnpacked (const OwnFolder& batch)
{
    return batch.flushVolume() ? juce::String() : juce::String (errors::diskFailed);
}

PlacingFolders PlacingFolders::open (const Paths& paths)
{
    PlacingFolders folders;
    folders.platform = paths.platform;
    folders.componentsPath = bundleTarget (paths, "x.component").getParentDirectory();
    folders.vst3Path = bundleTarget (paths, "x.vst3").getParentDirectory();
    folders.stagingPath = placingStaging (paths);

    // The person's own folders: a link there now (another disk, say) is their choice and is
    // followed. One missing is made when the first bundle goes there.
    folders.components = OwnFolder::openFollowing (folders.componentsPath);
    folders.vst3 = OwnFolder::openFollowing (folders.vst3Path);
    folders.staging = OwnFolder::open (folders.stagingPath);
    return folders;
}

const OwnFolder& PlacingFolders::targetOf (const juce::String& name) const
{
    const auto component = platform == Paths::mac && name.endsWith (".component");
    auto& held = component ? components : vst3;
    const auto& path = component ? componentsPath : vst3Path;

    // Missing when the install began: a link found at its name now is nobody's choice.
    if (! held.isOpen() && path != juce::File() && path.createDirectory())
        held = OwnFolder::open (path);

    return held;
}

OwnFolder PlacingFolders::trash() const
{
    if (! staging.isOpen() && stagingPath != juce::File() && ownFolder (stagingPath, true))
        staging = OwnFolder::open (stagingPath);

    if (auto existing = staging.child (trashFolderName); existing.isOpen())
        return existing;

    return staging.makeChild (trashFolderName);
}

juce::String place (const Paths& paths, const Unpacked& unpacked, const PlacingFolders& folders,
                    const std::atomic<bool>* stop, std::vector<DoomedCopy>* doomed)
{
    const auto* plugin = findPlugin (unpacked.id);

    if (plugin == nullptr || ! hasFolders (paths) || ! unpacked.folder.isOpen())
        return errors::installFailed;

    const auto batch = unpacked.folder.path().getParentDirectory().getFileName();
    const auto trash = folders.trash();
    std::vector<Placed> placed;

    // Should the app die between the renames, the next start reads what was where from this and
    // leaves the plug-in at one version.
    const auto record = recordOf (paths, *plugin, unpacked, folders, batch);

    if (! record.has_value())
    {
        juce::Logger::writeToLog ("could not place " + plugin->name + ": what was unpacked in " + unpacked.folder.path().getFullPathName()
                                  + " changed after it was written; nothing was placed");
        return errors::installFailed;
    }

    const auto text = record->toText();

    if (! unpacked.folder.writeDurably (placingRecordName, { text.toRawUTF8(), text.getNumBytesAsUTF8() }))
    {
        unpacked.folder.remove (placingRecordName);
        juce::Logger::writeToLog ("could not place " + plugin->name + ": the record of its placing could not be written in "
                                  + unpacked.folder.path().getFullPathName() + "; nothing was placed");
        return errors::diskFailed;
    }

    // Once the plug-in is to go back (a new bundle that fails its check, say), a crash must not
    // have it finished: the record says so first.
    const auto putBack = [&] (const juce::String& code)
    {
        if (unpacked.folder.rename (placingRecordName, puttingBackRecordName))
            unpacked.folder.flush();

        putBackOld (placed);
        unpacked.folder.remove (puttingBackRecordName);
        unpacked.folder.remove (placingRecordName);
        return code;
    };

    for (const auto& name : bundleNames (paths, *plugin))
    {
        // A close waits for the bundle being placed, then the plug-in goes back whole.
        if (stop != nullptr && stop->load())
            return putBack (errors::cancelled);

        Placed bundle;
        bundle.folder = &folders.targetOf (name);
        bundle.name = name;

        if (auto problem = placeBundle (paths, unpacked, trash, bundle, batch); problem.isNotEmpty())
        {
            juce::Logger::writeToLog ("could not place " + name + " in " + bundleTarget (paths, name).getParentDirectory().getFullPathName()
                     + ": the plug-in's other bundles are put back");
            return putBack (problem);
        }

        placed.push_back (bundle);

        // The rename itself is on disk before anyone is told the bundle is there.
        if (! bundle.folder->flush())
            return putBack (errors::diskFailed);
    }

    // Every bundle is in place and on disk: from here a crash leaves only old copies to remove.
    unpacked.folder.remove (placingRecordName);
    keepNew (placed, doomed);
    return {};
}

Leftovers::Leftovers (const Paths& paths_, PlacingFolders folders_, std::vector<DoomedCopy> copies_)
    : paths (paths_), folders (std::move (folders_)), copies (std::move (copies_))
{
}

void Leftovers::discard()
{
    if (copies.empty())
        return;

    const auto anyInTrash = std::any_of (copies.begin(), copies.end(), [] (const DoomedCopy& copy) { return copy.inTrash; });
    const auto trash = anyInTrash ? folders.trash() : OwnFolder();

    for (const auto& copy : copies)
        (copy.inTrash ? trash : folders.targetOf (copy.bundle)).remove (copy.name);

    copies.clear();
    removeEmptyTrash (paths);
}

juce::File bundleTarget (const Paths& paths, const juce::String& name)
{
    if (paths.platform == Paths::windows)
        return paths.systemVst3.getChildFile (name);

    return (name.endsWith (".component") ? paths.userComponents : paths.userVst3).getChildFile (name);
}

} // namespace manager
