// Times the installed-version scan with every candidate bundle present (each with a real version
// record), in a temporary home. Prints one JSON line: the candidate count and the median, min and
// max of the rounds in microseconds.
// Usage: scan_bench [ROUNDS]

#include "Installed.h"
#include "TempComputer.h"
#include <algorithm>
#include <iostream>

namespace
{
juce::String plist (const juce::String& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.brevaton.bench</string>"
           "<key>CFBundleShortVersionString</key><string>" + version + "</string>"
           "<key>CFBundleVersion</key><string>" + version + "</string></dict></plist>\n";
}

/** Every candidate bundle of every plug-in; returns how many were made. */
int makeCandidates (const manager::Paths& paths)
{
    int count = 0;

    for (const auto& plugin : manager::catalogue())
        for (const auto& bundle : manager::candidateBundles (paths, plugin))
            if (bundle.getChildFile ("Contents/MacOS").createDirectory()
                && bundle.getChildFile ("Contents/Info.plist").replaceWithText (plist ("2." + juce::String (count % 7) + ".0")))
                ++count;

    return count;
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? juce::jmax (1, juce::String (argv[1]).getIntValue()) : 200;
    const testing_support::TempComputer computer;
    const auto& paths = computer.paths;
    const auto candidates = makeCandidates (paths);
    std::vector<double> times;
    int found = 0;

    for (int i = 0; i < rounds; ++i)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        const auto versions = manager::installedVersions (paths);
        times.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1e6);
        found = versions.getDynamicObject() != nullptr ? versions.getDynamicObject()->getProperties().size() : 0;
    }

    std::sort (times.begin(), times.end());

    std::cout << "{\"candidates\": " << candidates << ", \"plugins\": " << found << ", \"rounds\": " << rounds
              << ", \"median_us\": " << times[times.size() / 2] << ", \"min_us\": " << times.front()
              << ", \"max_us\": " << times.back() << "}" << std::endl;
    return candidates == 36 && found == (int) manager::catalogue().size() ? 0 : 1;
}
