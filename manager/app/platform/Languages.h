#pragma once

#include <juce_core/juce_core.h>

namespace manager
{

/** The user's preferred languages as language tags (such as "pt-BR"), most preferred first;
    empty when the system reports none. */
juce::StringArray preferredLanguages();

#if JUCE_LINUX
/** The Linux rule, from the values of LANGUAGE, LC_ALL, LC_MESSAGES and LANG: the first usable
    entry, as a tag. LANGUAGE is a colon-separated list; empty values and the C and POSIX locales
    are skipped. */
juce::StringArray preferredLanguagesFrom (const juce::String& language, const juce::String& lcAll,
                                          const juce::String& lcMessages, const juce::String& lang);
#endif

} // namespace manager
