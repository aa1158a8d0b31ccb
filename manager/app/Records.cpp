/*
 * Builds small JSON records and reads JSON text back, scanning its nesting in a plain loop before
 * the recursive parser sees it.
 */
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

bool jsonNestsWithin (const juce::String& text, int limit)
{
    int depth = 0;
    bool inString = false;

    // Brackets are counted, not matched; broken JSON is left for the parser. With a limit of 1,
    // [{}] stops at the second opening and gives false, while ["["] passes.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            if (c == '\\')
            {
                // Steps over the escaped character, so \" does not end the string. Text ending on
                // a backslash must stop here: the loop's own ++p would go past the terminator.
                if ((++p).isEmpty())
                    break;
            }
            else if (c == '"')
            {
                inString = false;
            }
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    return true;
}

std::optional<juce::var> parseRecord (const juce::String& text, int depthLimit)
{
    juce::var value;

    if (! jsonNestsWithin (text, depthLimit) || juce::JSON::parse (text, value).failed())
        return std::nullopt;

    return value;
}

} // namespace manager
