/*
 * Holds the fixed plug-in table and searches it in order; unpacking and placing both turn an id
 * into an entry here, then into the bundle folder names they must agree on.
 */
#include "Catalogue.h"

namespace manager
{

const std::vector<Plugin>& catalogue()
{
    // Initialised once even if threads race to the first call, and never changed, so pointers from
    // findPlugin stay valid until exit.
    static const std::vector<Plugin> plugins {
        { "brevaton-master", "brevaton", "Brevaton Master" },
        { "brevaton-dyneq",  "brevaton", "Brevaton DynEQ" },
        { "brevaton-strip",  "brevaton", "Brevaton Strip" },
        { "brevaton-comp",   "brevaton", "Brevaton Comp" },
        { "tarvo-vocal",     "tarvo",    "Tarvo Vocal" },
        { "tarvo-comp",      "tarvo",    "Tarvo Comp" },
        { "tarvo-verb",      "tarvo",    "Tarvo Verb" },
        { "tarvo-delay",     "tarvo",    "Tarvo Delay" },
        { "yoln-rack",       "yoln",     "Yoln Rack" },
    };
    return plugins;
}

const Plugin* findPlugin (const juce::String& id)
{
    for (const auto& plugin : catalogue())
        if (plugin.id == id)
            return &plugin;

    return nullptr;
}

bool isCatalogueLine (const juce::String& line)
{
    for (const auto& plugin : catalogue())
        if (plugin.line == line)
            return true;

    return false;
}

juce::StringArray bundleNames (const Paths& paths, const Plugin& plugin)
{
    juce::StringArray names;

    // For "tarvo-comp", mac gives "Tarvo Comp.component" then "Tarvo Comp.vst3", other platforms
    // the second only; place installs in this order.
    if (paths.platform == Paths::mac)
        names.add (plugin.name + ".component");

    names.add (plugin.name + ".vst3");
    return names;
}

} // namespace manager
