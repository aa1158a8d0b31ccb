#pragma once

#include <juce_core/juce_core.h>
#include <string>

namespace devserver
{

/** A one-page PDF manual for a product line, written from scratch. */
struct Manual
{
    /** The document for a line id; the line's plug-ins are listed on the page. */
    static std::string pdf (const juce::String& line);
};

} // namespace devserver
