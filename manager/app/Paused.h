#pragma once

#include "Arrivals.h"
#include <vector>

namespace manager
{

/** A download the person paused, as the small record beside its kept part tells it. */
struct PausedDownload
{
    juce::String plugin;
    juce::String version;     // the version the batch asked for, which names the package
    juce::String sha256;      // the claim of the answer the part came from
    juce::int64 size = 0;     // the whole package's
    juce::int64 kept = 0;     // what the part holds
};

/** After a batch's downloads, by each item's outcome: an item that a pause stopped with a part
    kept gets a record beside that part ("NAME.zip.paused": its plug-in, version, claimed SHA-256
    and size), so that neither a later batch nor the next start takes the part for a stale one; an
    item whose part is gone (it arrived, or was discarded) loses its record. */
void settlePaused (const Paths& paths, const std::vector<Item>& items, const std::vector<juce::String>& outcomes);

/** Every paused download whose record is one of ours and still fits its part, by name. A record
    that is not (not a small regular file, not a record, naming no plug-in of the catalogue or
    another package, without a digest or a size, or whose part is gone or came from another
    answer) is deleted, with one line in the log that names it and says why. */
std::vector<PausedDownload> pausedDownloads (const Paths& paths);

/** The package files of those: their parts are kept whatever their age and whatever a batch asks
    for. */
std::vector<juce::File> pausedPackages (const Paths& paths);

/** Discards the paused download of `plugin`: its part, the part's sidecar and its record. False
    when there was none. */
bool discardPaused (const Paths& paths, const juce::String& plugin);

} // namespace manager
