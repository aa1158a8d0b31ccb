#pragma once

#include "Paths.h"
#include <atomic>

namespace manager
{

/** One downloaded and verified package. */
struct Fetched
{
    juce::String id;
    juce::File zip;
    juce::String sha256;
};

/** Extracts the package into `folder` after reading the whole archive and checking that it
    holds exactly the plug-in's bundles and nothing that points out of them, and checks what was
    extracted against that on disk. Returns "", "install_failed" or "corrupt_download", or
    "cancelled" once `stop` is set while it extracts. */
juce::String unpack (const Paths& paths, const Fetched& fetched, const juce::File& folder,
                     const std::atomic<bool>* stop = nullptr);

/** Moves the plug-in's bundles from `folder` into their target folders, setting an existing
    copy aside until the new one is in place; across volumes the new bundle is first copied whole
    beside its target. `folder` lies in a batch folder, whose name marks every copy set aside so
    that recovery can tell whose it is. The plug-in's bundles change together: when one cannot be
    placed, those already placed go back to their old copies (or away, where there was none), and
    the log names the folder that failed. Once `stop` is set it finishes the bundle it is placing,
    puts the plug-in back the same way and answers "cancelled". Returns "", "install_failed",
    "plugin_in_use" or "cancelled". */
juce::String place (const Paths& paths, const juce::String& id, const juce::File& folder,
                    const std::atomic<bool>* stop = nullptr);

/** Where the bundle folder `name` goes on the platform of `paths`. */
juce::File bundleTarget (const Paths& paths, const juce::String& name);

/** A random 64-bit number in lower-case hexadecimal without leading zeros. */
juce::String randomName();

/** Whether anything is at `file`, a dangling symbolic link included. */
bool somethingAt (const juce::File& file);

} // namespace manager
