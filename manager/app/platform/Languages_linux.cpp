/*
 * Works out the user's language on Linux from four environment variables. preferredLanguages reads
 * them and preferredLanguagesFrom returns the first that tagOf turns into a tag, so the list holds
 * one entry at most.
 */
#include "Languages.h"
#include <cstdlib>

namespace manager
{

namespace
{
// "pt_BR.UTF-8@euro" -> "pt-BR"; the C and POSIX locales name no language.
juce::String tagOf (const juce::String& locale)
{
    const auto tag = locale.trim().upToFirstOccurrenceOf (".", false, false)
                                  .upToFirstOccurrenceOf ("@", false, false)
                                  .replaceCharacter ('_', '-');

    // Compared after the cut, so "C.UTF-8" is dropped as well.
    if (tag == "C" || tag == "POSIX")
        return {};

    return tag;
}

juce::String environment (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}
} // namespace

juce::StringArray preferredLanguagesFrom (const juce::String& language, const juce::String& lcAll,
                                          const juce::String& lcMessages, const juce::String& lang)
{
    // LANGUAGE's entries come first and win even over LC_ALL: "C:de_DE.UTF-8" with LANG "fr_FR"
    // skips "C" and gives "de-DE".
    auto candidates = juce::StringArray::fromTokens (language, ":", {});
    candidates.addArray ({ lcAll, lcMessages, lang });

    for (const auto& candidate : candidates)
        if (const auto tag = tagOf (candidate); tag.isNotEmpty())
            return { tag };

    return {};
}

juce::StringArray preferredLanguages()
{
    return preferredLanguagesFrom (environment ("LANGUAGE"), environment ("LC_ALL"),
                                   environment ("LC_MESSAGES"), environment ("LANG"));
}

} // namespace manager
