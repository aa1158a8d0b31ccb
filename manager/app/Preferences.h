#pragma once

#include "Paths.h"

namespace manager
{

/** "pt" or "en": the language file when it holds one of them, otherwise the computer's first
    preferred language (Portuguese of any region gives "pt"). */
juce::String language (const Paths& paths);

/** The same rule over the file's text and the computer's languages, without touching either. */
juce::String languageFrom (const juce::String& fileText, const juce::StringArray& preferred);

/** The e-mail address that last signed in, kept with the preferences (never a password); empty
    when none is kept or the file holds no plausible address (one short line, with nothing hidden
    in it: no control, direction or invisible characters). */
juce::String rememberedEmail (const Paths& paths);

/** The native function's work: takes its first argument (void when missing) and gives the
    answer. Writes only "pt" or "en", and answers even when the disk refuses. */
juce::var setLanguage (const Paths& paths, const juce::var& choice);

/** The page's own zoom, kept beside the language: the zoom file's factor when it holds one from
    0.5 to 4, otherwise 1. setZoom writes only such a factor (isZoom), and answers true in every case. */
double zoom (const Paths& paths);
double zoomFrom (const juce::String& fileText);
bool isZoom (const juce::var& factor);
juce::var setZoom (const Paths& paths, const juce::var& factor);

/** Keeps `email` (a plausible address, at most 254 characters) as the remembered address; the
    empty text forgets it, anything but a text changes nothing. Answers true whatever the disk
    says. */
juce::var rememberEmail (const Paths& paths, const juce::var& email);

/** Whether packages are kept after their install, and how many bytes they may take together. */
struct CacheSettings
{
    static constexpr juce::int64 defaultLimit = 2000000000;   // 2 GB, as the Mac's Finder counts
    static constexpr juce::int64 smallestLimit = 100000000;   // below one ordinary package, nothing stays
    static constexpr juce::int64 largestLimit = 1000000000000;

    bool keep = true;
    juce::int64 limit = defaultLimit;
};

/** The cache's settings file when it holds a valid record, otherwise the defaults (kept, 2 GB). */
CacheSettings cacheSettings (const Paths& paths);
CacheSettings cacheSettingsFrom (const juce::String& fileText);

/** Takes the page's { keep?, limit? }: a flag, a limit in bytes between the smallest and the
    largest (rounded down to whole bytes); anything else leaves that setting as it was. Answers
    the settings now in force, whatever the disk says. */
CacheSettings setCacheSettings (const Paths& paths, const juce::var& change);

/** The plug-ins held at their version: left out of the badge and update all until released.
    Only catalogue ids, each once, in the catalogue's order. */
juce::StringArray heldPlugins (const Paths& paths);
juce::StringArray heldPluginsFrom (const juce::String& fileText);

/** Holds (`held` true) or releases the catalogue plug-in `id`; answers the held list now in
    force, whatever the disk says. Anything but a catalogue id and a flag changes nothing. */
juce::StringArray setHeld (const Paths& paths, const juce::var& id, const juce::var& held);

} // namespace manager
