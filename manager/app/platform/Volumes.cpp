#include "Volumes.h"
#include <cstdlib>
#include <string>
#include <utf8proc.h>
#include <sys/stat.h>

namespace manager
{

juce::File nearestExistingFolder (const juce::File& file)
{
    auto folder = file;

    while (! folder.isDirectory() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();

    return folder;
}

namespace
{
/** `text` mapped by utf8proc with `options`; the text itself when it is not valid Unicode. */
juce::String mapped (const juce::String& text, int options)
{
    utf8proc_uint8_t* result = nullptr;
    const auto length = utf8proc_map (reinterpret_cast<const utf8proc_uint8_t*> (text.toRawUTF8()), 0, &result,
                                      (utf8proc_option_t) (UTF8PROC_NULLTERM | UTF8PROC_STABLE | options));

    if (length < 0)
        return text;

    const auto out = juce::String::fromUTF8 (reinterpret_cast<const char*> (result), (int) length);
    std::free (result);
    return out;
}
} // namespace

juce::String canonicalDecomposition (const juce::String& text)
{
    return mapped (text, UTF8PROC_DECOMPOSE);
}

void foldName (std::string_view name, std::string& into)
{
    into.assign (name);

    // Plain ASCII, nearly every name in a bundle, folds to its lower case letters.
    for (auto& c : into)
    {
        if ((unsigned char) c >= 0x80)
        {
            utf8proc_uint8_t* result = nullptr;
            const auto length = utf8proc_map (reinterpret_cast<const utf8proc_uint8_t*> (name.data()), (utf8proc_ssize_t) name.size(),
                                              &result, (utf8proc_option_t) (UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD));

            // Not valid Unicode: the name stands for itself.
            if (length >= 0)
                into.assign (reinterpret_cast<const char*> (result), (size_t) length);
            else
                into.assign (name);

            std::free (result);
            return;
        }

        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    }
}

juce::String foldedName (const juce::String& name)
{
    std::string folded;
    foldName (name.toRawUTF8(), folded);
    return juce::String::fromUTF8 (folded.data(), (int) folded.size());
}

juce::String volumeOf (const juce::File& folder)
{
    struct stat info {};

    if (::stat (nearestExistingFolder (folder).getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return juce::String ((juce::uint64) info.st_dev);
}

juce::String asGivenBack (NameForm form, const juce::String& name)
{
    return form == NameForm::decomposed ? canonicalDecomposition (name) : name;
}

} // namespace manager
