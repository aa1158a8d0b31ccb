#include "Sha256.h"

namespace manager
{

namespace
{
constexpr int blockSize = 1 << 16;
} // namespace

bool feedFile (const juce::File& file, Sha256& digest)
{
    if (file.isDirectory())
        return false;

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return false;

    juce::HeapBlock<char> block (blockSize);

    for (;;)
    {
        const auto count = in.read (block.get(), blockSize);

        if (count < 0)
            return false;

        if (count == 0)
            return true;

        digest.update (block.get(), (size_t) count);
    }
}

juce::String sha256OfFile (const juce::File& file)
{
    Sha256 digest;
    return feedFile (file, digest) ? digest.finish() : juce::String();
}

} // namespace manager
