#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <utility>
#include <vector>

namespace manager
{

/** A record with the given properties, in the given order. */
juce::var object (const std::vector<std::pair<juce::Identifier, juce::var>>& pairs);

/** {"ok": true} for an empty code, {"ok": false, "error": code} otherwise. */
juce::var outcome (const juce::String& error);

/** Whether no array or object in the JSON text nests deeper than `depthLimit`; text inside
    strings does not count. */
bool jsonNestsWithin (const juce::String& text, int depthLimit);

/** The JSON value in `text` when it nests no deeper than `depthLimit` arrays and objects; nothing
    when it is deeper or does not parse. JUCE's parser recurses, so the depth is checked first. */
std::optional<juce::var> parseRecord (const juce::String& text, int depthLimit = 16);

} // namespace manager
