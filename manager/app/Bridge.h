#pragma once

#include <juce_gui_extra/juce_gui_extra.h>
#include <utility>
#include <vector>

namespace manager
{

/** {"ok": true} for an empty code, {"ok": false, "error": code} otherwise. */
juce::var outcome (const juce::String& error);

/** A record with the given properties, in the given order. */
juce::var object (const std::vector<std::pair<juce::Identifier, juce::var>>& pairs);

/** The account server's origin, without a trailing slash. */
juce::String apiOrigin();

} // namespace manager
