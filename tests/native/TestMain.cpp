#include "platform/ChildRun.h"
#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <string>

// The message manager exists for the whole run, so tests can post to the message thread and
// pump it with pumpUntil / drainMessages from Support.h.
//
// `manager_tests --run-child PROGRAM [ARGUMENTS...]` runs the program through runChild and exits
// with its exit code: the app's stand-in in the tests of helpers that must end with the app.
int main (int argc, char** argv)
{
    if (argc > 2 && std::string (argv[1]) == "--run-child")
    {
        juce::StringArray command;

        for (int i = 2; i < argc; ++i)
            command.add (juce::String::fromUTF8 (argv[i]));

        return manager::runChild (command).exitCode;
    }

    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
