#pragma once

#include "Download.h"
#include <vector>

namespace manager
{

/** What a rebuild moved. */
struct RebuildFigures
{
    juce::int64 fetched = 0;    // bytes of answers' bodies that came over the network
    juce::int64 copied = 0;     // bytes taken from the kept package
    juce::int64 made = 0;       // bytes of local headers made again from the kept ones
    int requests = 0;
};

/** How a rebuild ended: done (`problem` empty, `wholeInstead` false), a code that ends the item
    as a download's would ("cancelled", "network", "unauthorized", "not_available",
    "server_error", "no_space", "install_failed"), or the sign to download the whole package
    instead, with why in words. */
struct RebuildOutcome
{
    juce::String problem;
    bool wholeInstead = false;
    juce::String why;
    RebuildFigures figures;

    bool rebuilt() const { return problem.isEmpty() && ! wholeInstead; }
};

/** Makes the package at `url` in `destination` from `kept`, the package of the version before
    it. The new package's end records and central directory come from its tail, with a range
    request; every entry whose name, CRC-32, sizes, method and flags match an entry of `kept` is
    copied from there, its local header made again from the kept one where the two directories
    show how, and the rest (changed entries, headers it cannot make exactly, the directory) is
    fetched with range requests of the one entity the tail came from, several at once, close
    neighbours joined. The file is kept only when its SHA-256 is the server's claim; `received`
    then gets both. Anything the server does not answer as a plain HTTP server answers ranges, any
    package either directory refuses, and any digest that differs asks for the whole download
    instead, with nothing of the rebuild left; an answer the whole download would get too (401,
    404, 5xx) ends it with that answer's code. `control` as for `download` (its cancel, its
    progress, which counts only the bytes that travel, and its stall limits); a range the
    network cuts is asked again for its rest after each of `pausesMs`; nothing of a stopped or
    failed rebuild is kept. */
RebuildOutcome rebuildPackage (const juce::String& url, const juce::String& token, const juce::File& kept,
                               const juce::File& destination, Received& received, const DownloadControl& control,
                               const std::vector<int>& pausesMs);

} // namespace manager
