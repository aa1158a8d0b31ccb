#pragma once

#include "Paths.h"
#include "Records.h"
#include "platform/CredentialStore.h"
#include <juce_gui_extra/juce_gui_extra.h>
#include <utility>
#include <vector>

namespace manager
{

using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;
using NativeFunction = juce::WebBrowserComponent::NativeFunction;
using Work = std::function<juce::var()>;

/** Queues `work` on `pool`; its result goes to `complete` on the message thread, unless `view`
    is gone by then or the message loop is stopping. */
void later (juce::ThreadPool& pool, juce::Component::SafePointer<juce::Component> view,
            Completion complete, Work work);

/** What the native functions need from the view that hosts them. */
struct BridgeHost
{
    Paths paths;
    std::function<void (Completion, Work)> later;
    std::function<void (const juce::String&)> openOutside;
    CredentialStore* store = nullptr;
};

/** The eight native functions, by name, in the order they are declared. */
std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions (BridgeHost host);

/** Declares the eight native functions, served through `host`, on the options. */
juce::WebBrowserComponent::Options withNativeFunctions (juce::WebBrowserComponent::Options options,
                                                        BridgeHost host);

/** The work of `install` and `openManual`, built on the message thread from copies of their
    inputs and run on the worker thread. */
Work installWork (const Paths& paths, CredentialStore& store, const juce::var& items);
Work manualWork (const Paths& paths, CredentialStore& store, const juce::var& line);

/** The account server's origin, without a trailing slash: BREVATON_API_ORIGIN when it is a safe
    origin, the maker's server otherwise. */
juce::String apiOrigin();

/** The origin that an environment value gives: an https origin, or an http one on this machine's
    loopback address; anything else gives the maker's server. */
juce::String apiOriginFrom (const juce::String& value);

} // namespace manager
