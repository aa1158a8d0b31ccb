#pragma once

#include <juce_gui_extra/juce_gui_extra.h>
#include <utility>
#include <vector>

class ManagerView;

namespace manager
{

using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;
using Work = std::function<juce::var()>;

/** Queues `work` on `pool`; its result goes to `complete` on the message thread, unless `view`
    is gone by then or the message loop is stopping. */
void later (juce::ThreadPool& pool, juce::Component::SafePointer<juce::Component> view,
            Completion complete, Work work);

/** The eight native functions, in the order the page relies on. */
juce::WebBrowserComponent::Options withNativeFunctions (juce::WebBrowserComponent::Options options,
                                                        ManagerView& view);

/** {"ok": true} for an empty code, {"ok": false, "error": code} otherwise. */
juce::var outcome (const juce::String& error);

/** A record with the given properties, in the given order. */
juce::var object (const std::vector<std::pair<juce::Identifier, juce::var>>& pairs);

/** The account server's origin, without a trailing slash. */
juce::String apiOrigin();

} // namespace manager
