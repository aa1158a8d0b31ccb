#pragma once

#include "Bundles.h"
#include "Progress.h"
#include "Removal.h"
#include <vector>

namespace manager
{

/** One requested installation, as the page sends it. */
struct Item
{
    juce::String plugin;
    juce::String version;
    juce::int64 size = 0;   // the package's size when the server's list gives it, else 0
};

/** How the caller follows and stops a batch; both are optional. */
struct BatchControl
{
    /** Stops the batch while it downloads and verifies: it then answers "cancelled" and leaves
        no package behind. Once it begins to unpack it finishes, unless the app closes: then an
        extraction or the administrator's prompt is stopped, and placing stops after the bundle
        it is placing, its plug-in put back whole. */
    CancelState* cancel = nullptr;

    /** Told on the batch's thread when each item enters each step, and of a download's bytes,
        at most about ten times a second; the steps come in order: every item's "downloading" and
        "verifying", then every item's "unpacking", "waiting for permission" once when system
        copies are removed, and every item's "placing". */
    ProgressSink progress;

    /** The pauses before a download the network cut is asked again, one further attempt each;
        each pause is told as a "resuming" step. */
    std::vector<int> resumePausesMs { 1000, 4000, 16000 };
};

/** The page's list: each element's `plugin` and `version` as text, missing ones empty, and its
    `size` when it is a positive number; anything but an array gives the empty list. */
std::vector<Item> itemsFrom (const juce::var& list);

/** `version` with everything but digits and dots removed; only this goes into a file name. */
juce::String safeVersion (const juce::String& version);

/** Installs the whole list: downloads and verifies every package, unpacks them all, removes
    older system-wide copies in one privileged step through `remover` (asking in `language`), then
    places the new bundles. Returns "" or the code of the first failure. On the windows platform
    the unpacking and placing is left to a job run by `executable`. */
juce::String installAll (const Paths& paths, const juce::String& origin, const juce::String& token,
                         const std::vector<Item>& items, const juce::File& executable,
                         const juce::String& language, const Remover& remover,
                         const BatchControl& control = {});

/** The same with the person's language preference and the system's administrator dialog. */
juce::String installAll (const Paths& paths, const juce::String& origin, const juce::String& token,
                         const std::vector<Item>& items, const juce::File& executable,
                         const BatchControl& control = {});

} // namespace manager
