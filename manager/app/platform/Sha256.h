#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace manager
{

/** A SHA-256 fed piece by piece, so a body can be digested while it streams past. */
class Sha256
{
public:
    Sha256();
    ~Sha256();

    void update (const void* data, size_t size);

    /** The digest of everything fed so far as 64 lower-case hexadecimal digits; the empty text
        when the digest could not be computed. Ends the digest: feed nothing after it. */
    juce::String finish();

private:
    struct State;
    std::unique_ptr<State> state;
};

/** The SHA-256 of a file's content as 64 lower-case hexadecimal digits, read in fixed-size
    blocks so a package is never held in memory; the empty text when the file cannot be read. */
juce::String sha256OfFile (const juce::File& file);

/** Feeds the file's content to `digest` block by block; false when it cannot be read whole. */
bool feedFile (const juce::File& file, Sha256& digest);

} // namespace manager
