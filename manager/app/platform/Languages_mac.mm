#include "Languages.h"
#include <CoreFoundation/CoreFoundation.h>

namespace manager
{

juce::StringArray preferredLanguages()
{
    juce::StringArray tags;

    if (auto languages = CFLocaleCopyPreferredLanguages())
    {
        for (CFIndex i = 0; i < CFArrayGetCount (languages); ++i)
            if (auto tag = (CFStringRef) CFArrayGetValueAtIndex (languages, i))
                tags.add (juce::String::fromCFString (tag));

        CFRelease (languages);
    }

    return tags;
}

} // namespace manager
