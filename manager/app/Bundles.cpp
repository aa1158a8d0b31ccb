#include "Bundles.h"
#include "Errors.h"
#include "Catalogue.h"
#include "ArchiveTree.h"
#include "platform/ChildRun.h"
#include "platform/Extraction.h"

namespace manager
{

namespace
{
constexpr int extractionLimitMs = 180000;

// Room kept free beside the extracted tree: folders' own blocks, the file system's bookkeeping.
constexpr juce::int64 spareBytes = 8 << 20;

/** Whether the volume that will hold `folder` has room for the tree and some to spare. */
bool hasRoomFor (const PlannedTree& tree, const juce::File& folder)
{
    auto existing = folder;

    while (! existing.isDirectory() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();

    return tree.bytesOnDisk() + spareBytes <= existing.getBytesFreeOnVolume();
}

juce::File targetFolder (const Paths& paths, const juce::String& name)
{
    if (paths.platform == Paths::windows)
        return paths.systemVst3;

    return name.endsWith (".component") ? paths.userComponents : paths.userVst3;
}

juce::File trashFolder (const Paths& paths)
{
    if (paths.platform == Paths::windows)
        return paths.machineStaging.getChildFile ("trash");

    return paths.support.getChildFile ("staging").getChildFile ("trash");
}

/** Places one bundle; see `place`. */
juce::String placeBundle (const Paths& paths, const juce::File& source, const juce::File& target)
{
    if (! target.getParentDirectory().createDirectory())
        return errors::installFailed;

    juce::File backup;

    if (somethingAt (target))
    {
        const auto trash = trashFolder (paths);

        if (! trash.createDirectory())
            return errors::installFailed;

        backup = trash.getChildFile (target.getFileName() + "-" + randomName());

        if (! target.moveFileTo (backup))
        {
            backup = juce::File();
            target.deleteRecursively();

            if (somethingAt (target))
                return paths.platform == Paths::windows ? errors::pluginInUse : errors::installFailed;
        }
    }

    if (source.moveFileTo (target) || source.copyDirectoryTo (target))
    {
        // The new bundle is in place; an old copy left in the trash is only disk space.
        if (backup != juce::File())
            backup.deleteRecursively();

        return {};
    }

    target.deleteRecursively();

    if (backup != juce::File())
        backup.moveFileTo (target);

    return errors::installFailed;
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

juce::String unpack (const Paths& paths, const Fetched& fetched, const juce::File& folder)
{
    const auto* plugin = findPlugin (fetched.id);

    if (plugin == nullptr)
        return errors::installFailed;

    const auto entries = readArchive (fetched.zip);
    const auto tree = entries.has_value() ? plannedTree (*entries, bundleNames (paths, *plugin)) : std::nullopt;

    if (! tree.has_value())
        return errors::corruptDownload;

    if (! hasRoomFor (*tree, folder) || ! folder.createDirectory())
        return errors::installFailed;

    if (! runChild (extractionCommand (fetched.zip, folder), extractionLimitMs).succeeded())
        return errors::installFailed;

    // Whatever the tool made of the archive, only the tree that was checked goes on to be placed.
    return holdsExactly (folder, *tree) ? juce::String() : juce::String (errors::corruptDownload);
}

juce::String place (const Paths& paths, const juce::String& id, const juce::File& folder)
{
    const auto* plugin = findPlugin (id);

    if (plugin == nullptr || ! hasFolders (paths))
        return errors::installFailed;

    for (const auto& name : bundleNames (paths, *plugin))
    {
        const auto target = targetFolder (paths, name).getChildFile (name);

        if (auto problem = placeBundle (paths, folder.getChildFile (name), target); problem.isNotEmpty())
            return problem;
    }

    return {};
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
