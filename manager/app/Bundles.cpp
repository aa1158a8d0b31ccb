#include "Bundles.h"
#include "Errors.h"
#include "Catalogue.h"
#include "platform/Extraction.h"
#include <deque>
#include <map>

namespace manager
{

namespace
{
constexpr int extractionLimitMs = 180000;
constexpr int linkExpansionLimit = 32;
constexpr int linkTargetLimit = 4096;

using Links = std::map<juce::String, juce::String>;

/** The parts of a zip entry path, empty parts included. */
juce::StringArray partsOf (const juce::String& path)
{
    juce::StringArray parts;
    parts.addTokens (path, "/", "");
    return parts;
}

bool unsafeName (const juce::String& name)
{
    return name.startsWithChar ('/') || name.containsAnyOf ("\\:") || partsOf (name).contains ("..");
}

bool unsafeTarget (const juce::String& target)
{
    return target.isEmpty() || target.startsWithChar ('/') || target.containsAnyOf ("\\:");
}

/** Follows a link the way the file system would, through the archive's other links, and tells
    whether it ends inside the bundle that holds it. Walking above the bundle's own folder at any
    point counts as leaving it. */
bool staysInBundle (const juce::String& entry, const juce::String& target, const Links& links)
{
    auto stack = partsOf (entry);
    const auto bundle = stack[0];
    stack.remove (stack.size() - 1);

    std::deque<juce::String> pending;
    for (const auto& part : partsOf (target))
        pending.push_back (part);

    if (unsafeTarget (target))
        return false;

    for (int expansions = 0; ! pending.empty();)
    {
        const auto part = pending.front();
        pending.pop_front();

        if (part.isEmpty() || part == ".")
            continue;

        if (part == "..")
        {
            if (stack.size() <= 1)
                return false;

            stack.remove (stack.size() - 1);
            continue;
        }

        stack.add (part);
        const auto link = links.find (stack.joinIntoString ("/"));

        if (link == links.end())
            continue;

        if (++expansions > linkExpansionLimit || unsafeTarget (link->second))
            return false;

        stack.remove (stack.size() - 1);
        const auto inner = partsOf (link->second);

        for (int i = inner.size(); --i >= 0;)
            pending.push_front (inner[i]);
    }

    return ! stack.isEmpty() && stack[0] == bundle;
}

bool readLinkTarget (juce::ZipFile& zip, int index, juce::String& target)
{
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));

    if (in == nullptr)
        return false;

    juce::MemoryBlock bytes;

    if (in->readIntoMemoryBlock (bytes, linkTargetLimit + 1) > linkTargetLimit)
        return false;

    target = bytes.toString();
    return true;
}

/** The table-of-contents checks: every entry lies inside one of `bundles`, each of them is
    present, and no symbolic link points out of its own bundle. */
juce::String contentsProblem (const juce::File& archive, const juce::StringArray& bundles)
{
    juce::ZipFile zip (archive);

    if (zip.getNumEntries() == 0)
        return errors::corruptDownload;

    juce::StringArray seen;
    Links links;

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        const auto& name = entry->filename;

        if (unsafeName (name))
            return errors::corruptDownload;

        const auto top = name.upToFirstOccurrenceOf ("/", false, false);

        if (! bundles.contains (top))
            return errors::corruptDownload;

        seen.addIfNotAlreadyThere (top);

        if (entry->isSymbolicLink)
        {
            juce::String target;

            if (! readLinkTarget (zip, i, target))
                return errors::corruptDownload;

            links[name.trimCharactersAtEnd ("/")] = target;
        }
    }

    if (seen.size() != bundles.size())
        return errors::corruptDownload;

    for (const auto& [entry, target] : links)
        if (! staysInBundle (entry, target, links))
            return errors::corruptDownload;

    return {};
}

juce::String extract (const juce::File& archive, const juce::File& folder)
{
    juce::ChildProcess tool;

    if (! tool.start (extractionCommand (archive, folder),
                      juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return errors::installFailed;

    if (! tool.waitForProcessToFinish (extractionLimitMs))
    {
        tool.kill();
        return errors::installFailed;
    }

    return tool.getExitCode() == 0 ? juce::String() : juce::String (errors::installFailed);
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

    const auto bundles = bundleNames (paths, *plugin);

    if (auto problem = contentsProblem (fetched.zip, bundles); problem.isNotEmpty())
        return problem;

    if (! folder.createDirectory())
        return errors::installFailed;

    if (auto problem = extract (fetched.zip, folder); problem.isNotEmpty())
        return problem;

    for (const auto& name : bundles)
        if (! folder.getChildFile (name).isDirectory())
            return errors::corruptDownload;

    return {};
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
