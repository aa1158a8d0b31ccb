#include "Bridge.h"
#include "Main.h"

namespace manager
{

juce::var outcome (const juce::String& error)
{
    if (error.isEmpty())
        return object ({ { "ok", true } });

    return object ({ { "ok", false }, { "error", error } });
}

juce::var object (const std::vector<std::pair<juce::Identifier, juce::var>>& pairs)
{
    auto* record = new juce::DynamicObject();

    for (const auto& [name, value] : pairs)
        record->setProperty (name, value);

    return juce::var (record);
}

void later (juce::ThreadPool& pool, juce::Component::SafePointer<juce::Component> view,
            Completion complete, Work work)
{
    pool.addJob ([view, complete = std::move (complete), work = std::move (work)]
    {
        auto result = work();

        juce::MessageManager::callAsync ([view, complete, result]
        {
            if (view != nullptr)
                complete (result);
        });
    });
}

juce::WebBrowserComponent::Options withNativeFunctions (juce::WebBrowserComponent::Options options,
                                                        ManagerView& view)
{
    juce::ignoreUnused (view);
    return options
        .withNativeFunction ("config", [] (const juce::Array<juce::var>&, Completion complete)
        {
            complete (object ({ { "api", apiOrigin() }, { "version", "1.0.2" }, { "lang", "pt" } }));
        })
        .withNativeFunction ("openUrl", [] (const juce::Array<juce::var>&, Completion complete)
        {
            complete (true);
        });
}

juce::String apiOrigin()
{
    return "https://account.brevaton.audio";
}

} // namespace manager
