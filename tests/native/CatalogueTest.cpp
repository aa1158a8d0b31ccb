#include "Catalogue.h"
#include <gtest/gtest.h>

using namespace manager;

TEST (Catalogue, NineEntriesInScanOrder)
{
    const std::vector<std::vector<const char*>> expected {
        { "brevaton-master", "brevaton", "Brevaton Master" },
        { "brevaton-dyneq",  "brevaton", "Brevaton DynEQ" },
        { "brevaton-strip",  "brevaton", "Brevaton Strip" },
        { "brevaton-comp",   "brevaton", "Brevaton Comp" },
        { "tarvo-vocal",     "tarvo",    "Tarvo Vocal" },
        { "tarvo-comp",      "tarvo",    "Tarvo Comp" },
        { "tarvo-verb",      "tarvo",    "Tarvo Verb" },
        { "tarvo-delay",     "tarvo",    "Tarvo Delay" },
        { "yoln-rack",       "yoln",     "Yoln Rack" },
    };

    ASSERT_EQ (catalogue().size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (catalogue()[i].id, expected[i][0]);
        EXPECT_EQ (catalogue()[i].line, expected[i][1]);
        EXPECT_EQ (catalogue()[i].name, expected[i][2]);
    }

    EXPECT_EQ (&catalogue(), &catalogue());
}

TEST (Catalogue, FindPluginMatchesTheIdExactly)
{
    EXPECT_EQ (findPlugin ("tarvo-verb"), &catalogue()[6]);
    EXPECT_EQ (findPlugin ("yoln-rack"), &catalogue()[8]);

    for (const auto* id : { "TARVO-VERB", "Tarvo-verb", " tarvo-verb", "tarvo-verb ", "", "tarvo" })
        EXPECT_EQ (findPlugin (id), nullptr) << '"' << id << '"';
}

TEST (Catalogue, BundleNamesPerPlatform)
{
    Paths paths;
    const auto& rack = *findPlugin ("yoln-rack");

    paths.platform = Paths::mac;
    EXPECT_EQ (bundleNames (paths, rack), juce::StringArray ({ "Yoln Rack.component", "Yoln Rack.vst3" }));

    paths.platform = Paths::windows;
    EXPECT_EQ (bundleNames (paths, rack), juce::StringArray ({ "Yoln Rack.vst3" }));
}
