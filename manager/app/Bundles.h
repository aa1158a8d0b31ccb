#pragma once

#include "Paths.h"
#include "platform/OwnFolder.h"
#include <atomic>
#include <functional>
#include <map>
#include <vector>

namespace manager
{

/** One downloaded and verified package. */
struct Fetched
{
    juce::String id;
    juce::File zip;
    juce::String sha256;
    bool kept = false;      // the package cache's own: it stays there, never moved or deleted
};

/** Deletes the package once a batch is done with it, unless the cache holds it. */
void deletePackage (const Fetched& package);

/** Whether `path`, named in a job or on the command line, can be a package: an absolute path to
    a regular file, so that reading it ends (a FIFO or a device would keep the digest or the
    archive's reading waiting). */
bool isPackageFile (const juce::String& path);

/** What a person can do about a failed unpacking: each kind of refusal has its own. */
enum class Remedy { none, downloadAgain, askForAnother, freeSpace, checkTheDisk, tryAgain, checkTheFolder, useAnotherId };

/** The remedy in the words that end a reason line. */
juce::String remedyText (Remedy remedy);

/** How `unpack` is stopped, and where it says what was wrong. */
struct UnpackControl
{
    /** Checked between pieces of data; once set the unpacking stops and answers "cancelled". */
    const std::atomic<bool>* cancel = nullptr;

    /** Told one line on why the unpacking failed; without it the line goes to the log (the
        standard error where there is none). */
    std::function<void (const juce::String& reason)> explain;

    /** Where given, told what a person can do about the failure (the line's last words). */
    Remedy* remedy = nullptr;
};

/** A plug-in's bundles unpacked and not yet placed: their folder in the batch, held open, and
    the stamp of everything written in it, taken as each was finished, so that placing takes
    nothing but what was written. */
struct Unpacked
{
    juce::String id;
    OwnFolder folder;
    Stamps written;
};

/** Reads the archive's directories and checks that it holds exactly the plug-in's bundles and
    nothing that points out of them, then writes that tree into the folder named after the
    plug-in beneath the open `batch`, each entry's data inflated once and checked as it is
    written, and checks what was written against the plan on disk. On success `into` holds the
    folder and what was written; on failure nothing of the folder is left. Returns "",
    "install_failed", "corrupt_download", "no_space" (the tree would not fit on the volume of
    `batch`) or "cancelled". */
juce::String unpack (const Paths& paths, const Fetched& fetched, const OwnFolder& batch, Unpacked& into,
                     const UnpackControl& control = {});

/** The same into `folder` (its parent made when missing), for what unpacks and never places. */
juce::String unpack (const Paths& paths, const Fetched& fetched, const juce::File& folder,
                     const UnpackControl& control = {});

/** Makes everything unpacked under `batch` durable before any of it is placed: one flush of
    its volume. Returns "" or "disk_failed". */
juce::String flushUnpacked (const OwnFolder& batch);

/** The folders placing works in, opened once when an install begins, before anything is
    unpacked: the target folders (a person's folder that is a link then, to another disk say, is
    followed as they chose; one missing is made, never through a link, when its first bundle
    goes there) and the staging folder that holds the trash. A target folder swapped for another
    since is told apart before anything is renamed into it. */
class PlacingFolders
{
public:
    static PlacingFolders open (const Paths& paths);

    /** The open target folder of the bundle folder `name`; unopened when it cannot be had. */
    const OwnFolder& targetOf (const juce::String& name) const;

    /** The trash beneath the held staging folder, made when missing. */
    OwnFolder trash() const;

private:
    Paths::Platform platform = Paths::mac;
    juce::File componentsPath, vst3Path, stagingPath;
    mutable OwnFolder components, vst3, staging;
};

/** An old copy that placing replaced, renamed to be deleted and left for later: where it lies
    (the trash, or beside the bundle `bundle` in its target folder) and its name there. */
struct DoomedCopy
{
    juce::String bundle;
    bool inTrash = true;
    juce::String name;
};

/** The old copies a batch replaced, deleted once it has answered: deleting a large bundle takes
    as long as a good part of placing it. Each is only disk space by now, its new bundle in place
    and on disk, and recovery deletes any that a quit or a crash leaves. Holds the batch's placing
    folders, so that each copy is deleted beneath the folder it was renamed in. */
class Leftovers
{
public:
    Leftovers() = default;
    Leftovers (const Paths& paths, PlacingFolders folders, std::vector<DoomedCopy> copies);

    bool empty() const { return copies.empty(); }

    /** Deletes every copy, then the trash when that leaves it empty. */
    void discard();

private:
    Paths paths;
    PlacingFolders folders;
    std::vector<DoomedCopy> copies;
};

/** Moves the plug-in's unpacked bundles into their target folders, renaming between held folders
    only, setting an existing copy aside until the new one is in place; across volumes the new
    bundle is first copied whole beside its target. Before each bundle goes, its target folder
    must still be the one opened and the bundle still what was written, else nothing of the
    plug-in stays placed and the log says which. The unpacked folder lies in a batch folder, whose
    name marks every copy set aside so that recovery can tell whose it is. The plug-in's bundles change together: when one cannot be
    placed, those already placed go back to their old copies (or away, where there was none), and
    the log names the folder that failed. Once `stop` is set it finishes the bundle it is placing,
    puts the plug-in back the same way and answers "cancelled". Once every bundle is in place the
    old copies go: deleted at once, or with `doomed` given only renamed to be deleted and added
    there. Returns "", "install_failed", "disk_failed", "plugin_in_use" or "cancelled". */
juce::String place (const Paths& paths, const Unpacked& unpacked, const PlacingFolders& folders,
                    const std::atomic<bool>* stop = nullptr, std::vector<DoomedCopy>* doomed = nullptr);

/** Where the bundle folder `name` goes on the platform of `paths`. */
juce::File bundleTarget (const Paths& paths, const juce::String& name);

} // namespace manager
