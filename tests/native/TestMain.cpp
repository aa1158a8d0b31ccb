#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

// The message manager exists for the whole run, so tests can post to the message thread and
// pump it with pumpUntil / drainMessages from Support.h.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
