// Times the app's SHA-256 of one file: prints the digest, the seconds and the MB/s.
// Usage: sha256_bench FILE [ROUNDS]

#include "platform/Sha256.h"
#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: sha256_bench FILE [ROUNDS]\n";
        return 2;
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const int rounds = argc > 2 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 3;
    double best = 0;
    juce::String digest;

    for (int i = 0; i < rounds; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        digest = manager::sha256OfFile (file);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        best = i == 0 ? seconds : juce::jmin (best, seconds);
    }

    const auto megabytes = (double) file.getSize() / (1024.0 * 1024.0);
    std::cout << digest << "  best of " << rounds << ": " << best << " s, " << megabytes / best << " MiB/s\n";
    return digest.isEmpty() ? 1 : 0;
}
