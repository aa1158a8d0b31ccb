#include "Records.h"

namespace manager
{

juce::var object (const std::vector<std::pair<juce::Identifier, juce::var>>& pairs)
{
    auto* record = new juce::DynamicObject();

    for (const auto& [name, value] : pairs)
        record->setProperty (name, value);

    return juce::var (record);
}

juce::var outcome (const juce::String& error)
{
    if (error.isEmpty())
        return object ({ { "ok", true } });

    return object ({ { "ok", false }, { "error", error } });
}

} // namespace manager
