#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>

namespace manager
{

/** The window's scale: 1280 x 762 fitted into the display's user area, never above 1 and never
    below 0.6; 1 when no display is reported. */
double scaleFactor (std::optional<juce::Rectangle<int>> userArea);

/** 1280 x 762 scaled by `scale`, each side rounded to the nearest integer, halves to even. */
juce::Point<int> contentSize (double scale);

/** Whether the web view may load `address`: the page's own root, or about:blank. */
bool isPageAddress (const juce::String& root, const juce::String& address);

/** Whether `address` is a web link for the default browser (http or https, any letter case). */
bool isWebAddress (const juce::String& address);

} // namespace manager
