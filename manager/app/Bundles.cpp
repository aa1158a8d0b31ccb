#include "Bundles.h"
#include "Errors.h"
#include "Catalogue.h"
#include "ArchiveTree.h"
#include "Extract.h"
#include "Staging.h"
#include "platform/FileTree.h"

namespace manager
{

namespace
{
// Room kept free beside the extracted tree: folders' own blocks, the file system's bookkeeping.
constexpr juce::int64 spareBytes = 8 << 20;

/** Whether the volume that will hold `folder` has room for the tree and some to spare. */
bool hasRoomFor (const PlannedTree& tree, const juce::File& folder)
{
    // JUCE asks the nearest folder that exists, so `folder` need not be made yet.
    return tree.bytesOnDisk() + spareBytes <= folder.getBytesFreeOnVolume();
}

/** Removes a copy for good, renamed first so that no recovery takes a half-deleted copy for a
    whole one. What stays when deleting fails is only disk space; recovery takes it later. */
void discard (const juce::File& copy, const juce::File& doomed)
{
    doomed.deleteRecursively();
    (renameEntry (copy, doomed) ? doomed : copy).deleteRecursively();
}

enum class Swap { placed, untouched, brokenOff };

/** The quick way, when the trash and the new bundle lie on the target's volume: the old bundle
    into the trash, the new one into its place. A crash in between leaves the old bundle in the
    trash and its place empty, which recovery puts right. */
Swap swapThroughTrash (const Paths& paths, const juce::File& source, const juce::File& target,
                       const juce::String& batch)
{
    const auto trash = trashFolder (paths);
    SetAside backup { target.getFileName(), batch, SetAside::old };
    const auto aside = trash.getChildFile (backup.trashName());

    // Something of this batch's own already there is a copy an earlier discard left.
    if (! trash.createDirectory() || ! aside.deleteRecursively() || ! renameEntry (target, aside))
        return Swap::untouched;

    if (! renameEntry (source, target))
        return renameEntry (aside, target) ? Swap::untouched : Swap::brokenOff;

    backup.kind = SetAside::gone;
    discard (aside, trash.getChildFile (backup.trashName()));
    return Swap::placed;
}

/** The way across volumes: the new bundle is made whole beside the target, on the target's own
    volume, and only then swapped in by renames; the old one is removed last. With too little
    room the copy fails and the old bundle is untouched. */
juce::String swapBeside (const Paths& paths, const juce::File& source, const juce::File& target,
                         const juce::String& batch)
{
    const auto parent = target.getParentDirectory();
    const auto besideTarget = [&] (SetAside::Kind kind)
    {
        return parent.getChildFile (SetAside { target.getFileName(), batch, kind }.siblingName());
    };
    const auto fresh = besideTarget (SetAside::fresh);
    const auto old = besideTarget (SetAside::old);

    // A copy across volumes is made durable on its own volume before it is swapped in.
    if (! fresh.deleteRecursively() || ! (renameEntry (source, fresh) || (copyTree (source, fresh) && flushVolumeOf (parent))))
    {
        fresh.deleteRecursively();
        return errors::installFailed;
    }

    if (! somethingAt (target))
    {
        if (renameEntry (fresh, target))
            return {};

        fresh.deleteRecursively();
        return errors::installFailed;
    }

    if (! old.deleteRecursively() || ! renameEntry (target, old))
    {
        fresh.deleteRecursively();
        return paths.platform == Paths::windows ? errors::pluginInUse : errors::installFailed;
    }

    if (! renameEntry (fresh, target))
    {
        // Should even this fail, recovery puts the old bundle back at the next start.
        renameEntry (old, target);
        fresh.deleteRecursively();
        return errors::installFailed;
    }

    discard (old, besideTarget (SetAside::gone));
    return {};
}

/** Places one bundle; see `place`. The old bundle is never deleted before the new one is whole
    in its place. */
juce::String placeBundle (const Paths& paths, const juce::File& source, const juce::File& target,
                          const juce::String& batch)
{
    if (! target.getParentDirectory().createDirectory())
        return errors::installFailed;

    if (! somethingAt (target))
    {
        if (renameEntry (source, target))
            return {};
    }
    else
    {
        switch (swapThroughTrash (paths, source, target, batch))
        {
            case Swap::placed:    return {};
            case Swap::brokenOff: return errors::installFailed;
            case Swap::untouched: break;
        }
    }

    return swapBeside (paths, source, target, batch);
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

juce::String unpack (const Paths& paths, const Fetched& fetched, const juce::File& folder, const UnpackControl& control)
{
    const auto refuse = [&] (const juce::String& code, const juce::String& why)
    {
        const auto line = fetched.id + ": " + why;

        if (control.explain)
            control.explain (line);
        else
            juce::Logger::writeToLog (line);

        return code;
    };

    const auto* plugin = findPlugin (fetched.id);

    if (plugin == nullptr)
        return refuse (errors::installFailed, "no such plug-in in the catalogue");

    const auto contents = readArchive (fetched.zip);

    if (! contents.isValid())
        return refuse (errors::corruptDownload, contents.problem);

    juce::String why;
    const auto tree = plannedTree (contents.entries, bundleNames (paths, *plugin), &why);

    if (! tree.has_value())
        return refuse (errors::corruptDownload, why);

    if (! hasRoomFor (*tree, folder))
        return refuse (errors::installFailed, "the package needs " + juce::File::descriptionOfSizeInBytes (tree->bytesOnDisk() + spareBytes)
                                              + " free beside " + folder.getParentDirectory().getFullPathName() + ", which has less");

    if (! folder.getParentDirectory().createDirectory())
        return refuse (errors::installFailed, "could not make the folder " + folder.getParentDirectory().getFullPathName());

    ExtractControl extraction;
    extraction.cancel = control.cancel;
    const auto written = extractTree (fetched.zip, contents, *tree, folder, extraction);

    if (written.code.isNotEmpty())
        return refuse (written.code, written.problem);

    // Written by handles beneath the fresh folder; anything else that changed it since is refused.
    if (! holdsExactly (folder, *tree))
    {
        folder.deleteRecursively();
        return refuse (errors::corruptDownload, "what is on disk is no longer the tree the package holds");
    }

    return {};
}

juce::String flushUnpacked (const juce::File& batch)
{
    return flushVolumeOf (batch) ? juce::String() : juce::String (errors::installFailed);
}

juce::String place (const Paths& paths, const juce::String& id, const juce::File& folder)
{
    const auto* plugin = findPlugin (id);

    if (plugin == nullptr || ! hasFolders (paths))
        return errors::installFailed;

    const auto batch = folder.getParentDirectory().getFileName();

    for (const auto& name : bundleNames (paths, *plugin))
    {
        const auto target = bundleTarget (paths, name);

        if (auto problem = placeBundle (paths, folder.getChildFile (name), target, batch); problem.isNotEmpty())
            return problem;

        // The rename itself is on disk before anyone is told the bundle is there.
        if (! flushFolder (target.getParentDirectory()))
            return errors::installFailed;
    }

    return {};
}

juce::File bundleTarget (const Paths& paths, const juce::String& name)
{
    if (paths.platform == Paths::windows)
        return paths.systemVst3.getChildFile (name);

    return (name.endsWith (".component") ? paths.userComponents : paths.userVst3).getChildFile (name);
}

juce::String randomName()
{
    return juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
}

bool somethingAt (const juce::File& file)
{
    return file.exists() || file.isSymbolicLink();
}

} // namespace manager
