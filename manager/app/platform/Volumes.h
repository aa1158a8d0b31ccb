#pragma once

#include <juce_core/juce_core.h>
#include <string>
#include <string_view>

namespace manager
{

/** The bytes the volume that holds `folder` (or will, once made: the nearest folder that exists
    is asked) can take for what the person asked for. On macOS that counts the purgeable space the
    system frees on demand (caches, local snapshots), which statfs leaves out; elsewhere it is what
    statvfs leaves to an unprivileged writer. 0 when the volume cannot be asked. */
juce::int64 bytesFreeFor (const juce::File& folder);

/** What tells the volume that holds `folder` (or will: the nearest folder that exists) from the
    others: the same text for two folders on one volume. Empty when it cannot be asked. */
juce::String volumeOf (const juce::File& folder);

/** How a volume gives back the names written to it: as written, or in their canonical
    decomposition (HFS+ does, on macOS and through Linux's driver; APFS, ext4 and the others keep
    the name as written). */
enum class NameForm { asWritten, decomposed };

/** The form of the volume that holds `folder`. */
NameForm nameFormOf (const juce::File& folder);

/** `name` as a volume of this form gives it back when it was written so: a decomposing volume's
    names are compared in their canonical decomposition, others byte for byte. */
juce::String asGivenBack (NameForm form, const juce::String& name);

/** The nearest folder at or above `file` that exists; the root when none does. */
juce::File nearestExistingFolder (const juce::File& file);

/** The canonical decomposition (NFD) of `text`; the text itself when it is not valid Unicode. */
juce::String canonicalDecomposition (const juce::String& text);

/** A name as a Mac's disk compares it (APFS and HFS+ alike, case-insensitive as they are made
    by default): case folded and canonically decomposed, so that two names with the same folded
    name are one file there (é and É, σ and Σ, the Kelvin sign and k, é composed and decomposed). */
juce::String foldedName (const juce::String& name);

/** The same for a name given as UTF-8 bytes, into `into`, whose memory is kept from one call to
    the next. */
void foldName (std::string_view name, std::string& into);

} // namespace manager
