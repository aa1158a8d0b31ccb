#pragma once

#include <juce_core/juce_core.h>

namespace manager
{

/** The system tool and arguments that extract a zip archive into `folder`, keeping folders,
    symbolic links and permission bits. */
juce::StringArray extractionCommand (const juce::File& archive, const juce::File& folder);

} // namespace manager
