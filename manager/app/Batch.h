#pragma once

#include "Arrivals.h"
#include "Removal.h"
#include <vector>

namespace manager
{

/** How the caller follows and stops a batch; all are optional. */
struct BatchControl
{
    /** Stops the batch until every package has arrived, been verified and unpacked: its
        downloads end at once, it then answers "cancelled" and leaves no package and no batch
        folder behind. An unpack under way finishes first. Once it begins to change the plug-in
        folders it finishes, unless the app closes: then an unpack, the administrator's prompt
        and placing stop too, placing after the bundle in hand, its plug-in put back whole. */
    CancelState* cancel = nullptr;

    /** Told from the batch's threads, one call at a time, when each item enters each step, and
        of a download's bytes, at most about ten times a second per item. Each item's steps come
        in order, side by side with the other items': "downloading" (with "resuming" between its
        attempts, and "stalled" about once a second while its connection brings nothing),
        "verifying", "unpacking", "unpacked"; then, once every package that arrived is
        unpacked, "waiting for permission" once when system copies are removed, and every such
        item's "placing" in the list's order. Each item that will not be installed tells "failed"
        once, with its code; a stop of the person's tells none. */
    ProgressSink progress;

    /** The pauses before a download the network cut is asked again, one further attempt each;
        each pause is told as a "resuming" step. */
    std::vector<int> resumePausesMs { 1000, 4000, 16000 };

    /** When a download counts as stalled; its waits are told as "stalled" steps (the batch sets
        `waiting`). */
    StallLimits stall;

    /** When given, gets what became of each item, in the list's order: "" once it is installed,
        else its own code ("cancelled" for every item after a stop). */
    std::vector<juce::String>* outcomes = nullptr;

    /** When given, the old copies the batch replaced are left in it, renamed to be deleted, for
        the caller to delete once it has answered; else they are deleted before the batch returns. */
    Leftovers* leftovers = nullptr;
};

/** The page's list: each element's `plugin` and `version` as text, missing ones empty, and its
    `size` when it is a positive number; anything but an array gives the empty list. */
std::vector<Item> itemsFrom (const juce::var& list);

/** Installs the whole list: downloads up to four packages at once, verifies each as it arrives
    and unpacks it while the rest still arrive (one at a time); once every package that arrived is
    unpacked, removes older system-wide copies of those in one privileged step through `remover`
    (asking in `language`), then places their new bundles. An item that fails (its download, its
    check, its unpacking or its placing) leaves the others going; an ended session stops the
    downloads still running (what they received is kept for a later batch to resume) and places
    what had arrived. A stop of the person's changes nothing. A pause of the person's stops the
    downloads as an ended session does, and each part it kept is recorded as paused, for a later
    batch to go on with even after a restart (those items answer "paused"). Returns "cancelled"
    after a stop, else the first failed or paused item's code in the list's order, else "". On the windows platform the
    unpacking and placing is left to a job run by `executable`. */
juce::String installAll (const Paths& paths, const juce::String& origin, const juce::String& token,
                         const std::vector<Item>& items, const juce::File& executable,
                         const juce::String& language, const Remover& remover,
                         const BatchControl& control = {});

/** The same with the person's language preference and the system's administrator dialog. */
juce::String installAll (const Paths& paths, const juce::String& origin, const juce::String& token,
                         const std::vector<Item>& items, const juce::File& executable,
                         const BatchControl& control = {});

} // namespace manager
