#include "TempComputer.h"
#include "platform/Documents.h"
#include <gtest/gtest.h>
#include <cstdlib>

using namespace testing_support;

#if JUCE_LINUX
namespace
{
/** A desktop of the test's own: one viewer, a script that writes down the file it was given,
    named in mimeapps.list as the default for PDF documents and nothing else. The desktop's
    settings are read once per process, so they are set before the first look. */
struct StandInDesktop
{
    TempFolder owned;
    juce::File dir;
    juce::File marker;

    /** Made in a folder of its own, or found in `existing`. */
    explicit StandInDesktop (const char* existing = nullptr)
        : dir (existing != nullptr ? juce::File (existing) : owned.dir), marker (dir.getChildFile ("opened.txt"))
    {
        setenv ("XDG_DATA_HOME", (dir.getChildFile ("data")).getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", (dir.getChildFile ("config")).getFullPathName().toRawUTF8(), 1);

        if (existing != nullptr)
            return;

        const auto at = [this] (const char* name) { return dir.getChildFile (name); };
        const auto script = at ("viewer.sh");
        script.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > '" + marker.getFullPathName() + "'\n", false, false, "\n");
        script.setExecutePermission (true);
        at ("data/applications").createDirectory();
        at ("data/applications/brevaton-stand-in-viewer.desktop")
            .replaceWithText ("[Desktop Entry]\nType=Application\nName=Stand-in viewer\nExec=" + script.getFullPathName()
                              + " %f\nMimeType=application/pdf;\n", false, false, "\n");
        at ("config").createDirectory();
        at ("config/mimeapps.list").replaceWithText ("[Default Applications]\napplication/pdf=brevaton-stand-in-viewer.desktop\n", false, false, "\n");
    }
};
} // namespace

TEST (Documents, OnlyTheDefaultApplicationOpensAFileAndNoneIsAnAnswer)
{
    // GLib reads the desktop's folders once per process, and other tests here may have read
    // them already: the checks run in a fresh copy of this program that starts with the
    // stand-in desktop.
    if (std::getenv ("BREVATON_STAND_IN_DESKTOP") == nullptr)
    {
        StandInDesktop desktop;
        setenv ("BREVATON_STAND_IN_DESKTOP", desktop.dir.getFullPathName().toRawUTF8(), 1);
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                      "--gtest_filter=Documents.OnlyTheDefaultApplicationOpensAFileAndNoneIsAnAnswer" }));
        const auto output = child.readAllProcessOutput();
        for (const auto* name : { "BREVATON_STAND_IN_DESKTOP", "XDG_DATA_HOME", "XDG_CONFIG_HOME" })
            unsetenv (name);

        EXPECT_EQ (child.getExitCode(), 0u) << output;
        return;
    }

    StandInDesktop desktop (std::getenv ("BREVATON_STAND_IN_DESKTOP"));
    const auto manual = desktop.dir.getChildFile ("Manual Tarvo.pdf");
    ASSERT_TRUE (manual.replaceWithText ("%PDF-1.4\n%%EOF\n"));

    EXPECT_TRUE (manager::openWithDefaultApp (manual));

    // The shell makes the file before it writes to it: wait for what it writes.
    for (int i = 0; i < 100 && desktop.marker.getSize() == 0; ++i)
        juce::Thread::sleep (50);

    EXPECT_EQ (desktop.marker.loadFileAsString(), manual.getFullPathName());

    // A kind nobody named: false, and nothing is tried in its place.
    desktop.marker.deleteFile();
    const auto other = desktop.dir.getChildFile ("notes.brevaton-unknown");
    ASSERT_TRUE (other.replaceWithText ("x"));
    EXPECT_FALSE (manager::openWithDefaultApp (other));
    juce::Thread::sleep (200);
    EXPECT_FALSE (desktop.marker.existsAsFile());

}
#endif
