#include "Shell.h"
#include <cmath>

namespace manager
{

double scaleFactor (std::optional<juce::Rectangle<int>> userArea)
{
    if (! userArea.has_value())
        return 1.0;

    const auto r = std::min ((userArea->getWidth() - 24) / 1280.0, (userArea->getHeight() - 64) / 762.0);
    return r < 0.6 ? 0.6 : std::min (r, 1.0);
}

juce::Point<int> contentSize (double scale)
{
    // lrint follows the default rounding mode, which sends halves to the even neighbour.
    return { (int) std::lrint (1280.0 * scale), (int) std::lrint (762.0 * scale) };
}

bool isPageAddress (const juce::String& root, const juce::String& address)
{
    return address.startsWith (root) || address == "about:blank";
}

bool isWebAddress (const juce::String& address)
{
    return address.startsWithIgnoreCase ("https://") || address.startsWithIgnoreCase ("http://");
}

} // namespace manager
