#pragma once

#include <juce_core/juce_core.h>

namespace manager
{

/** Hands a desktop notification with this title and text to the desktop's own notification
    service, under the app's name. Returns at once, never waiting on the service: false only when
    no service could be reached. */
bool showNotification (const juce::String& title, const juce::String& body);

} // namespace manager
