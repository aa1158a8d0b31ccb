#pragma once

#include "OwnFolder.h"
#include <juce_core/juce_core.h>

namespace manager
{

/** Copies the tree `name` of the open folder `from` to `newName` in the open folder `to`, where
    nothing may be yet, every part reached beneath a handle: folders, regular files and symbolic
    links, each with its permission bits and modification time, links as they are (never
    followed). Every read, write and close is checked; false at the first failure or at anything
    else in the tree (a device, a socket), leaving what was written for the caller to remove. */
bool copyTree (const OwnFolder& from, const juce::String& name, const OwnFolder& to, const juce::String& newName);

/** The system's rename: a file, folder or link, dangling or not, moved within one volume;
    false across volumes and when `destination` is a folder with something in it. */
bool renameEntry (const juce::File& source, const juce::File& destination);

/** Everything written so far on the volume that holds `folder` is on disk for good: one
    `syncfs` on Linux; on macOS, where each file was flushed as it was written, one full flush
    of the drive. */
bool flushVolumeOf (const juce::File& folder);

/** The file's content is on disk for good (a full flush of the drive on macOS). */
bool flushFile (const juce::File& file);

/** The folder's own entries (a rename into it, say) are on disk for good. */
bool flushFolder (const juce::File& folder);

/** Asks the system to start writing the regular files under `folder` (or `folder` itself, when it
    is a file) to disk, without waiting for it, so that a later flush of the volume finds less left
    to write. Links are not followed.
    Nothing on macOS, where each file is flushed as it is written. */
void startWritingOut (const juce::File& folder);

} // namespace manager
