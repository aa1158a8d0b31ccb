#pragma once

#include <juce_core/juce_core.h>

namespace devserver
{

/** What the shop says about each plug-in and product line, in Portuguese and English. */
struct Products
{
    struct Text
    {
        const char* pt;
        const char* en;
    };

    /** "pt" when the header's first language is Portuguese, "en" for anything else. */
    static juce::String languageOf (const juce::String& acceptLanguage);

    static juce::String description (const juce::String& id, const juce::String& language);
    static juce::String lineName (const juce::String& line, const juce::String& language);

    /** What a version brings, unless a demo or a test says otherwise. */
    static juce::String releaseNotes (const juce::String& version, const juce::String& language);

    /** The version a plug-in starts with. */
    static juce::String initialVersion (const juce::String& id);
};

} // namespace devserver
