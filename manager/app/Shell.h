#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>

namespace manager
{

/** The window's size when the screen has room for it; the page reflows to any other size. */
inline constexpr int pageWidth = 1280;
inline constexpr int pageHeight = 762;

/** The smallest window, its frame included: the page is laid out down to 320 CSS pixels wide,
    which this leaves inside any usual frame. */
inline constexpr int smallestWidth = 360;
inline constexpr int smallestHeight = 400;

/** The window's first content size, at the desktop's own scale: the page's size, narrowed to what
    the display's user area leaves free (24 across, 64 down for the frame), never below the
    smallest window; the page's size when no display is reported. */
juce::Point<int> contentSize (std::optional<juce::Rectangle<int>> userArea);

/** The desktop's own scale for the whole app: GDK_SCALE's whole number (1 to 8) when the display
    reports none of its own (`reported` 1), otherwise 1, since the reported one already applies. */
double desktopScale (const juce::String& gdkScale, double reported);

/** The window's place: centred on the user area, but never starting left of it or above it. */
juce::Rectangle<int> placedIn (juce::Rectangle<int> window, std::optional<juce::Rectangle<int>> userArea);

/** Whether the web view may load `address`: the page's own root, or about:blank. */
bool isPageAddress (const juce::String& root, const juce::String& address);

/** Whether `address` is a web link for the default browser (http or https, any letter case). */
bool isWebAddress (const juce::String& address);

} // namespace manager
