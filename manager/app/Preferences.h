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

} // namespace manager
