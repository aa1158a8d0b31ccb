#include "Paths.h"

namespace manager
{

Paths Paths::forHome (const juce::File& home)
{
    Paths paths;
    paths.platform = mac;
    paths.support = home.getChildFile ("Library/Application Support/Brevaton Audio");
    paths.userComponents = home.getChildFile ("Library/Audio/Plug-Ins/Components");
    paths.userVst3 = home.getChildFile ("Library/Audio/Plug-Ins/VST3");
    paths.systemComponents = juce::File ("/Library/Audio/Plug-Ins/Components");
    paths.systemVst3 = juce::File ("/Library/Audio/Plug-Ins/VST3");
    return paths;
}

Paths Paths::forThisComputer()
{
    return forHome (homeFolder());
}

juce::File homeFolder()
{
    const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});

    if (home.startsWithChar ('/'))
        return juce::File (home);

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File downloadsFolder (const Paths& paths)
{
    return paths.support.getChildFile ("downloads");
}

juce::File stagingFolder (const Paths& paths)
{
    return paths.support.getChildFile ("staging");
}

juce::File packageCacheFolder (const Paths& paths)
{
    return paths.support.getChildFile ("packages");
}

juce::File manualsFolder (const Paths& paths)
{
    return paths.support.getChildFile ("manuals");
}

} // namespace manager
