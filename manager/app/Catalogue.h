#pragma once

#include "Paths.h"
#include <vector>

namespace manager
{

/** One plug-in the native side can act on; `name` is the base name of its bundle folders. */
struct Plugin
{
    juce::String id;
    juce::String line;
    juce::String name;
};

/** The nine plug-ins, in the order of every scan. Built once, read-only afterwards. */
const std::vector<Plugin>& catalogue();

/** The entry with exactly this id, or nullptr. */
const Plugin* findPlugin (const juce::String& id);

/** Whether some plug-in of the catalogue belongs to the product line with exactly this id. */
bool isCatalogueLine (const juce::String& line);

/** The bundle folder names of a plug-in on the platform of `paths`: ".component" first on mac,
    then ".vst3". */
juce::StringArray bundleNames (const Paths& paths, const Plugin& plugin);

} // namespace manager
