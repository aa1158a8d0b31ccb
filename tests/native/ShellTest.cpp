#include <gtest/gtest.h>
#include "Shell.h"

using manager::contentSize;

TEST (WindowSize, ASmallScreenGetsASmallerWindowAtFullScale)
{
    struct Case { int width, height; int contentWidth, contentHeight; };
    const Case cases[] {
        { 1440, 875, 1280, 762 },
        { 1304, 826, 1280, 762 },
        { 1304, 825, 1280, 761 },
        { 1280, 775, 1256, 711 },
        { 1024, 743, 1000, 679 },
        {  800, 575,  776, 511 },
        {  640, 480,  616, 416 },
        // No smaller than the page is laid out for, even past the screen's edge.
        {  320, 240,  360, 400 },
        { 5120, 2880, 1280, 762 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        EXPECT_EQ (contentSize (juce::Rectangle<int> (0, 25, c.width, c.height)), juce::Point<int> (c.contentWidth, c.contentHeight));
    }

    EXPECT_EQ (contentSize (std::nullopt), juce::Point<int> (1280, 762));
}

TEST (WindowSize, TheDesktopScaleComesFromGdkWhenTheDisplayReportsNone)
{
    struct Case { const char* gdk; double reported; double scale; };
    const Case cases[] {
        { "2", 1.0, 2.0 }, { " 3 ", 1.0, 3.0 }, { "", 1.0, 1.0 }, { "0", 1.0, 1.0 }, { "9", 1.0, 1.0 },
        { "1.5", 1.0, 1.0 }, { "-2", 1.0, 1.0 }, { "two", 1.0, 1.0 }, { "2", 2.0, 1.0 }, { "2", 1.25, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.gdk) + " / " + juce::String (c.reported));
        EXPECT_EQ (manager::desktopScale (c.gdk, c.reported), c.scale);
    }
}

TEST (WindowSize, TheWindowNeverStartsOffTheUserArea)
{
    const juce::Rectangle<int> area (0, 25, 640, 455);
    EXPECT_EQ (manager::placedIn ({ 0, 0, 616, 367 }, area), juce::Rectangle<int> (12, 69, 616, 367));
    EXPECT_EQ (manager::placedIn ({ 0, 0, 800, 500 }, area), juce::Rectangle<int> (0, 25, 800, 500));
    EXPECT_EQ (manager::placedIn ({ 5, 5, 100, 50 }, std::nullopt), juce::Rectangle<int> (5, 5, 100, 50));
}

TEST (LinkPolicy, PageAddressesStayInTheWebView)
{
    const juce::String root = "juce://juce.backend/";
    struct Case { const char* address; bool page; bool web; };
    const Case cases[] {
        { "juce://juce.backend/",             true,  false },
        { "juce://juce.backend/app.css?v=1",  true,  false },
        { "JUCE://juce.backend/",             false, false },
        { "about:blank",                      true,  false },
        { "about:blank#x",                    false, false },
        { "https://brevaton.audio/loja",      false, true },
        { "http://example.org",               false, true },
        { "HTTPS://BREVATON.AUDIO",           false, true },
        { "HtTp://x",                         false, true },
        { "mailto:ajuda@brevaton.audio",      false, false },
        { "ftp://x",                          false, false },
        { "/relative/page.html",              false, false },
        { "https:/missing-slash",             false, false },
        { "",                                 false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        EXPECT_EQ (manager::isPageAddress (root, c.address), c.page);
        EXPECT_EQ (manager::isWebAddress (c.address), c.web);
    }
}
