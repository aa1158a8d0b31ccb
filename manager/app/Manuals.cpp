#include "Manuals.h"
#include "Errors.h"
#include "Catalogue.h"
#include "Download.h"
#include <juce_events/juce_events.h>

namespace manager
{

namespace
{
bool isCatalogueLine (const juce::String& line)
{
    for (const auto& plugin : catalogue())
        if (plugin.line == line)
            return true;

    return false;
}

/** Replaces the cached copy with a fresh download; a claim is checked only when it looks like
    a SHA-256. */
void refresh (const Paths& paths, const juce::String& origin, const juce::String& token,
              const juce::String& line)
{
    const auto fresh = paths.support.getChildFile ("manuals").getChildFile (line + ".new");
    juce::String claim;

    if (download (origin + "/v1/manual/" + line, token, fresh, claim).isNotEmpty())
        return;

    if (isDigestClaim (claim) && ! matchesClaim (fresh, claim))
    {
        fresh.deleteFile();
        return;
    }

    if (! fresh.moveFileTo (cachedManual (paths, line)))
        fresh.deleteFile();
}
} // namespace

Opener systemOpener()
{
    return [] (const juce::File& manual)
    {
        juce::MessageManager::callAsync ([manual]
        {
            if (manual.existsAsFile())
                juce::Process::openDocument (manual.getFullPathName(), {});
        });
    };
}

juce::File cachedManual (const Paths& paths, const juce::String& line)
{
    return paths.support.getChildFile ("manuals")
                        .getChildFile ("Manual " + line.substring (0, 1).toUpperCase() + line.substring (1) + ".pdf");
}

juce::String openManual (const Paths& paths, const juce::String& origin, const juce::String& token,
                         const juce::String& line, const Opener& open)
{
    if (! isCatalogueLine (line))
        return errors::notAvailable;

    refresh (paths, origin, token, line);

    const auto manual = cachedManual (paths, line);

    if (! manual.existsAsFile())
        return errors::notAvailable;

    open (manual);
    return {};
}

} // namespace manager
