// Times the app's whole reading of one zip archive (both directories, every compressed entry's data):
// prints the entry count, the seconds, the MiB/s of the package and the process's peak memory.
// Usage: archive_bench FILE [ROUNDS]

#include "Archive.h"
#include <iostream>
#include <sys/resource.h>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: archive_bench FILE [ROUNDS]\n";
        return 2;
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const int rounds = argc > 2 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 3;
    double best = 0;
    size_t entries = 0;
    bool readable = true;

    for (int i = 0; i < rounds; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto read = manager::readArchive (file);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        best = i == 0 ? seconds : juce::jmin (best, seconds);
        readable = read.has_value();
        entries = readable ? read->size() : 0;
    }

    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    const auto megabytes = (double) file.getSize() / (1024.0 * 1024.0);
    std::cout << (readable ? "read " : "refused ") << entries << " entries, best of " << rounds << ": " << best << " s, "
              << megabytes / best << " MiB/s, peak memory " << usage.ru_maxrss / 1024 << " MiB\n";
    return readable ? 0 : 1;
}
