#pragma once

#include "Paths.h"
#include <optional>
#include <vector>

namespace manager
{

/** One way the installed bundles differ from a package. */
struct BundleDifference
{
    enum Kind { changed, missing, extra };

    juce::String path;      // below the plug-in folder: "Tarvo Verb.vst3/Contents/Info.plist"
    Kind kind = changed;
};

/** Compares the person's own bundles of `plugin` with what `package` holds: every name the
    package lists must be there as the same kind of entry, a file with its size and CRC-32, a link
    with its target, and nothing else may be (AppleDouble companions, which are never written as
    files, are left out). Sorted by path. Nothing when the package cannot be read. */
std::optional<std::vector<BundleDifference>> bundleDifferences (const Paths& paths, const juce::String& plugin,
                                                               const juce::File& package);

} // namespace manager
