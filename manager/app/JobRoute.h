#pragma once

#include "Bundles.h"
#include <vector>

namespace manager
{

/** The batch's windows route: hands the verified packages to a system job run by `executable`
    and reads its result. The package files are left to the caller. */
juce::String runJobRoute (const Paths& paths, const std::vector<Fetched>& fetched,
                          const juce::String& batchName, const juce::File& executable);

/** The result file that belongs to a job file. */
juce::File resultFileOf (const juce::File& jobFile);

} // namespace manager
