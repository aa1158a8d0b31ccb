#pragma once

#include <juce_core/juce_core.h>
#include <utility>
#include <vector>

namespace manager
{

/** A record with the given properties, in the given order. */
juce::var object (const std::vector<std::pair<juce::Identifier, juce::var>>& pairs);

/** {"ok": true} for an empty code, {"ok": false, "error": code} otherwise. */
juce::var outcome (const juce::String& error);

} // namespace manager
