#include "Shell.h"
#include <algorithm>
#include <cmath>

namespace manager
{

juce::Point<int> contentSize (std::optional<juce::Rectangle<int>> userArea)
{
    if (! userArea.has_value())
        return { pageWidth, pageHeight };

    // A small screen gets a smaller window at full scale: the page reflows instead of shrinking.
    return { std::clamp (userArea->getWidth() - 24, smallestWidth, pageWidth),
             std::clamp (userArea->getHeight() - 64, smallestHeight, pageHeight) };
}

double desktopScale (const juce::String& gdkScale, double reported)
{
    // A scale that the display reports is applied by the framework already.
    if (std::abs (reported - 1.0) > 0.01)
        return 1.0;

    const auto text = gdkScale.trim();
    const auto value = text.getIntValue();
    return text.containsOnly ("0123456789") && value >= 1 && value <= 8 ? (double) value : 1.0;
}

juce::Rectangle<int> placedIn (juce::Rectangle<int> window, std::optional<juce::Rectangle<int>> userArea)
{
    if (! userArea.has_value())
        return window;

    const auto centred = window.withCentre (userArea->getCentre());
    return centred.withPosition (std::max (centred.getX(), userArea->getX()), std::max (centred.getY(), userArea->getY()));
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
