#pragma once

#include <juce_core/juce_core.h>

namespace manager
{

/** The folders of this computer. A plain value: every piece of native work gets its own copy. */
struct Paths
{
    /** Whose folders and bundle formats these are. The app only ever makes `mac` paths; only
        the tests and the development server make `windows` ones (see WindowsRoute.h). */
    enum Platform : int { mac = 0, windows = 1 };

    Platform platform = mac;
    juce::File support;
    juce::File userComponents;
    juce::File userVst3;
    juce::File systemComponents;
    juce::File systemVst3;
    juce::File machineStaging;

    /** This user's folders; computes paths only, creates and checks nothing. */
    static Paths forThisComputer();

    /** The same layout below another home folder. */
    static Paths forHome (const juce::File& home);
};

/** This user's home folder: HOME where it is set to a full path, as the shell and the system's
    tools take it (JUCE's own answer on macOS asks the system, which ignores HOME), otherwise the
    system's. */
juce::File homeFolder();

// The support folder's own folders, each named here and nowhere else.

/** "downloads": packages while a batch fetches them. */
juce::File downloadsFolder (const Paths& paths);

/** "staging": batch folders, the trash of the mac platform, job files. */
juce::File stagingFolder (const Paths& paths);

/** "packages": the packages kept after their install, beside the downloads (the same volume, so
    that keeping one is a rename). */
juce::File packageCacheFolder (const Paths& paths);

/** "manuals": the cached manuals. */
juce::File manualsFolder (const Paths& paths);

} // namespace manager
