#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

class ManagerApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Brevaton Access"; }
    const juce::String getApplicationVersion() override { return "1.0.2"; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
};
