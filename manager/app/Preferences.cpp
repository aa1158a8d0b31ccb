#include "Preferences.h"
#include "Catalogue.h"
#include "Records.h"
#include "platform/OwnFile.h"
#include "platform/Languages.h"
#include <cmath>

namespace manager
{

namespace
{
juce::File languageFile (const Paths& paths) { return paths.support.getChildFile ("language"); }
juce::File emailFile (const Paths& paths) { return paths.support.getChildFile ("email"); }

// The longest address mail servers take.
constexpr int emailLimit = 254;

/** Characters that are not seen but change what is seen: controls (an escape sequence would
    reach a terminal or the field as is), direction marks and overrides that show an address
    backwards, and the invisible joiners and spaces. */
bool isHiddenCharacter (juce::juce_wchar c)
{
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xad || c == 0x061c || c == 0x180e
        || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f)
        || c == 0xfeff;
}

/** A plausible address: one "@" between a local part and a domain of dotted, non-empty labels,
    no spaces, nothing hidden. Letters beyond ASCII stay, as international addresses have them. */
bool isEmailText (const juce::String& text)
{
    if (text.isEmpty() || text.length() > emailLimit)
        return false;

    for (const auto c : text)
        if (c == ' ' || c == 0xa0 || isHiddenCharacter (c))
            return false;

    const auto at = text.indexOfChar ('@');
    const auto domain = text.substring (at + 1);

    return at > 0 && ! domain.containsChar ('@') && domain.containsChar ('.')
        && ! domain.startsWithChar ('.') && ! domain.endsWithChar ('.') && ! domain.contains ("..");
}

juce::File zoomFile (const Paths& paths) { return paths.support.getChildFile ("zoom"); }

constexpr double smallestZoom = 0.5;
constexpr double largestZoom = 4.0;

bool isFactor (double factor) { return std::isfinite (factor) && factor >= smallestZoom && factor <= largestZoom; }

bool isLanguage (const juce::String& text) { return text == "pt" || text == "en"; }

// A language file holds two letters.
constexpr size_t languageFileLimit = 64;

/** The text of a small file of ours, read only as a regular file of its own; empty otherwise. */
juce::String ownText (const juce::File& file, size_t limit)
{
    const auto bytes = readRegularFile (file, limit);
    return bytes.has_value() ? bytes->toString() : juce::String();
}
} // namespace

juce::String languageFrom (const juce::String& fileText, const juce::StringArray& preferred)
{
    if (const auto chosen = fileText.trim(); isLanguage (chosen))
        return chosen;

    return preferred[0].startsWithIgnoreCase ("pt") ? "pt" : "en";
}

juce::String language (const Paths& paths)
{
    return languageFrom (ownText (languageFile (paths), languageFileLimit), preferredLanguages());
}

juce::var setLanguage (const Paths& paths, const juce::var& choice)
{
    if (choice.isString() && isLanguage (choice.toString()))
        if (paths.support.createDirectory())
            languageFile (paths).replaceWithText (choice.toString(), false, false, nullptr);

    // The page answers true whatever the disk says; the choice then holds for this run only.
    return true;
}

juce::String rememberedEmail (const Paths& paths)
{
    // Written by us, yet read as outside input: bounded, and only a regular file.
    const auto bytes = readRegularFile (emailFile (paths), (size_t) emailLimit * 4 + 2);

    if (! bytes)
        return {};

    const auto text = bytes->toString().trim();
    return isEmailText (text) ? text : juce::String();
}

juce::var rememberEmail (const Paths& paths, const juce::var& email)
{
    if (! email.isString())
        return true;

    const auto text = email.toString().trim();

    if (text.isEmpty())
        emailFile (paths).deleteFile();
    else if (isEmailText (text) && paths.support.createDirectory())
        emailFile (paths).replaceWithText (text, false, false, nullptr);

    return true;
}

double zoomFrom (const juce::String& fileText)
{
    const auto text = fileText.trim();

    if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.'))
        return 1.0;

    const auto factor = text.getDoubleValue();
    return isFactor (factor) ? factor : 1.0;
}

double zoom (const Paths& paths)
{
    // Written by us, yet read as outside input: a few bytes of a regular file at most.
    const auto bytes = readRegularFile (zoomFile (paths), 32);
    return bytes ? zoomFrom (bytes->toString()) : 1.0;
}

bool isZoom (const juce::var& factor)
{
    return (factor.isDouble() || factor.isInt() || factor.isInt64()) && isFactor ((double) factor);
}

juce::var setZoom (const Paths& paths, const juce::var& factor)
{
    if (isZoom (factor))
        if (paths.support.createDirectory())
            zoomFile (paths).replaceWithText (juce::String ((double) factor), false, false, nullptr);

    return true;
}

namespace
{
juce::File cacheSettingsFile (const Paths& paths) { return paths.support.getChildFile ("package-cache"); }
juce::File heldFile (const Paths& paths) { return paths.support.getChildFile ("held"); }

// A record of two fields; the held list is a few short ids.
constexpr size_t cacheSettingsLimit = 256;
constexpr size_t heldFileLimit = 4096;

bool isFlag (const juce::var& value) { return value.isBool(); }

std::optional<juce::int64> limitFrom (const juce::var& value)
{
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return std::nullopt;

    const auto bytes = (double) value;

    if (! std::isfinite (bytes) || bytes < (double) CacheSettings::smallestLimit || bytes > (double) CacheSettings::largestLimit)
        return std::nullopt;

    return (juce::int64) bytes;
}

/** Replaces a small file of ours as a whole, so that a reader sees the old or the new text. */
void replaceSmallFile (const Paths& paths, const juce::File& file, const juce::String& text)
{
    if (paths.support.createDirectory())
        file.replaceWithText (text, false, false, nullptr);
}
} // namespace

CacheSettings cacheSettingsFrom (const juce::String& fileText)
{
    CacheSettings settings;
    const auto record = parseRecord (fileText, 1);

    if (! record.has_value() || ! record->isObject())
        return settings;

    if (const auto keep = record->getProperty ("keep", {}); isFlag (keep))
        settings.keep = (bool) keep;

    if (const auto limit = limitFrom (record->getProperty ("limit", {})))
        settings.limit = *limit;

    return settings;
}

CacheSettings cacheSettings (const Paths& paths)
{
    return cacheSettingsFrom (ownText (cacheSettingsFile (paths), cacheSettingsLimit));
}

CacheSettings setCacheSettings (const Paths& paths, const juce::var& change)
{
    auto settings = cacheSettings (paths);
    const auto before = settings;

    if (const auto keep = change.getProperty ("keep", {}); isFlag (keep))
        settings.keep = (bool) keep;

    if (const auto limit = limitFrom (change.getProperty ("limit", {})))
        settings.limit = *limit;

    if (settings.keep != before.keep || settings.limit != before.limit)
        replaceSmallFile (paths, cacheSettingsFile (paths),
                          juce::JSON::toString (object ({ { "keep", settings.keep }, { "limit", settings.limit } }), true));

    return settings;
}

juce::StringArray heldPluginsFrom (const juce::String& fileText)
{
    juce::StringArray lines, held;
    lines.addLines (fileText);

    for (const auto& plugin : catalogue())
        if (lines.contains (plugin.id))
            held.add (plugin.id);

    return held;
}

juce::StringArray heldPlugins (const Paths& paths)
{
    return heldPluginsFrom (ownText (heldFile (paths), heldFileLimit));
}

juce::StringArray setHeld (const Paths& paths, const juce::var& id, const juce::var& held)
{
    auto list = heldPlugins (paths);

    if (! id.isString() || findPlugin (id.toString()) == nullptr || ! isFlag (held))
        return list;

    const auto wasHeld = list.contains (id.toString());

    if (wasHeld == (bool) held)
        return list;

    if ((bool) held)
        list.add (id.toString());
    else
        list.removeString (id.toString());

    replaceSmallFile (paths, heldFile (paths), list.joinIntoString ("\n"));
    return heldPluginsFrom (list.joinIntoString ("\n"));
}

} // namespace manager
