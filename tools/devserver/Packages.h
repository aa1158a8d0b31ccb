#pragma once

#include "Catalogue.h"
#include <string>

namespace devserver
{

/** The install package of a plug-in: a zip archive holding exactly its bundles for a platform,
    each a small but complete folder tree that carries the version in both version records. */
struct Bundles
{
    /** `platform` is "mac" or "windows". */
    static std::string package (const manager::Plugin& plugin, const juce::String& platform,
                                const juce::String& version);

    /** The platform segment of a download address, or -1 when it names none. */
    static int platformOf (const juce::String& segment);
};

} // namespace devserver
