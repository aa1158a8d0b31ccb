#pragma once

#include <juce_core/juce_core.h>

namespace manager
{

/** The SHA-256 of a file's content as 64 lower-case hexadecimal digits, read in fixed-size
    blocks so a package is never held in memory; the empty text when the file cannot be read. */
juce::String sha256OfFile (const juce::File& file);

} // namespace manager
