#pragma once

#include "Download.h"
#include "Paths.h"
#include <functional>

namespace manager
{

/** Shows a cached manual; the real one asks the system on the message thread. */
using Opener = std::function<void (const juce::File&)>;

/** Posts the opening of the file to the message thread, where it opens with the system's default
    application if the file is still there. */
Opener systemOpener();

/** The cached manual of a product line: "Manual " + the line with a capital first letter + ".pdf". */
juce::File cachedManual (const Paths& paths, const juce::String& line);

/** Fetches the line's manual afresh into the cache, falls back to the cached copy when that
    fails, and opens whatever is cached. A fresh copy replaces the cached one only when its claim
    matches or, without a claim, when it is a whole PDF. Returns "" when a manual was opened, else
    "not_available". */
juce::String openManual (const Paths& paths, const juce::String& origin, const juce::String& token,
                         const juce::String& line, const Opener& open, const DownloadControl& control = {});

} // namespace manager
