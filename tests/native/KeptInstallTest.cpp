#include "BatchSupport.h"
#include "Batch.h"
#include "BundleCheck.h"
#include "Bridge.h"
#include "Errors.h"
#include "PackageCache.h"
#include "Preferences.h"
#include "Recovery.h"
#include <algorithm>

using namespace testing_support;

namespace
{
struct KeptInstallTest : ::testing::Test
{
    TempFolder temp;
    manager::Paths paths = pathsIn (temp.dir);
    std::unique_ptr<PackageServer> server = std::make_unique<PackageServer>();
    juce::String origin = server->origin();
    std::vector<juce::StringArray> removals;

    juce::String install (const std::vector<manager::Item>& items, manager::Leftovers* leftovers = nullptr)
    {
        const manager::Remover remover = [this] (const manager::Removal& removal)
        {
            removals.push_back (removal.paths);

            for (const auto& path : removal.paths)
                juce::File (path).deleteRecursively();

            return juce::String();
        };

        manager::BatchControl control;
        control.leftovers = leftovers;
        return manager::installAll (paths, origin, "token", items, juce::File(), "en", remover, control);
    }

    /** Installs `version` from the server, as an update would. */
    void installFromServer (const std::string& version)
    {
        server->addPlugin (temp, "tarvo-verb", version);
        ASSERT_EQ (install ({ { "tarvo-verb", version } }), "");
    }

    juce::File bundle (const juce::String& suffix) const
    {
        return (suffix == ".component" ? paths.userComponents : paths.userVst3).getChildFile ("Tarvo Verb" + suffix);
    }

    juce::StringArray installedVersions() const
    {
        return { bundleVersion (bundle (".component")), bundleVersion (bundle (".vst3")) };
    }

    juce::StringArray kept() const
    {
        juce::StringArray versions;

        for (const auto& package : manager::keptPackages (paths))
            versions.add (package.version);

        return versions;
    }

    std::vector<std::pair<juce::String, int>> differences (const juce::String& version = "3.0.0")
    {
        const auto package = manager::verifiedPackage (paths, "tarvo-verb", version);
        std::vector<std::pair<juce::String, int>> found;

        const auto listed = package.has_value() ? manager::bundleDifferences (paths, "tarvo-verb", *package) : std::nullopt;

        for (const auto& difference : listed.value_or (std::vector<manager::BundleDifference>()))
            found.push_back ({ difference.path, (int) difference.kind });

        return found;
    }
};

using Kind = manager::BundleDifference::Kind;
} // namespace

TEST_F (KeptInstallTest, GoingBackInstallsTheKeptPackageWithNoServerAndOnePrompt)
{
    installFromServer ("3.0.0");
    installFromServer ("3.1.0");
    EXPECT_EQ (kept(), juce::StringArray ({ "3.1.0", "3.0.0" }));
    EXPECT_TRUE (treeOf (downloadsFolder (paths)).empty());

    // The server is gone; system copies wait to be removed. The scan reads the version the
    // bundles' property lists state.
    server.reset();

    for (const auto* suffix : { ".component", ".vst3" })
        bundle (suffix).getChildFile ("Contents/Info.plist")
            .replaceWithText ("<plist><dict><key>CFBundleShortVersionString</key><string>3.1.0</string></dict></plist>");

    EXPECT_EQ (manager::packageCacheAnswer (paths)["back"]["tarvo-verb"], juce::var ("3.0.0"));
    addSystemCopies (paths, "tarvo-verb");

    EXPECT_EQ (install ({ { "tarvo-verb", "3.0.0", 0, manager::fromKept } }), "");
    EXPECT_EQ (installedVersions(), juce::StringArray ({ "3.0.0", "3.0.0" }));
    ASSERT_EQ (removals.size(), 1u);
    EXPECT_EQ (removals[0].size(), 2);

    // Both stay kept, to go forward again; nothing is left in the downloads or the staging.
    EXPECT_EQ (kept(), juce::StringArray ({ "3.1.0", "3.0.0" }));
    EXPECT_TRUE (treeOf (downloadsFolder (paths)).empty());
    EXPECT_EQ (treeOf (stagingFolder (paths)), std::vector<std::string>());
    EXPECT_FALSE (manager::packageCacheAnswer (paths)["back"].hasProperty ("tarvo-verb"));

    // A version that is not kept is not fetched from anywhere.
    EXPECT_EQ (install ({ { "tarvo-verb", "2.0.0", 0, manager::fromKept } }), manager::errors::notKept);
    EXPECT_EQ (installedVersions(), juce::StringArray ({ "3.0.0", "3.0.0" }));
}

TEST_F (KeptInstallTest, TheOldCopiesLeftForAfterTheAnswerGoWithTheLeftoversOrAtTheNextStart)
{
    installFromServer ("3.0.0");
    installFromServer ("3.1.0");
    const auto trash = stagingFolder (paths).getChildFile ("trash");

    // Going back, then forward again; the second time the app quits before the old copies go.
    for (const auto& [version, quits] : std::vector<std::pair<juce::String, bool>> { { "3.0.0", false }, { "3.1.0", true } })
    {
        manager::Leftovers leftovers;
        ASSERT_EQ (install ({ { "tarvo-verb", version, 0, manager::fromKept } }, &leftovers), "") << version;
        EXPECT_EQ (installedVersions(), juce::StringArray (version, version));
        EXPECT_FALSE (leftovers.empty()) << version;

        juce::StringArray aside;

        for (const auto& name : trash.findChildFiles (juce::File::findFilesAndDirectories, false))
            aside.add (name.getFileName().upToFirstOccurrenceOf ("-", false, false) + (name.getFileName().endsWith (".gone") ? " doomed" : ""));

        aside.sort (false);
        EXPECT_EQ (aside, juce::StringArray ({ "Tarvo Verb.component doomed", "Tarvo Verb.vst3 doomed" })) << version;

        if (quits)
            manager::recover (paths);
        else
            leftovers.discard();

        EXPECT_EQ (treeOf (stagingFolder (paths)), std::vector<std::string>()) << version;
        EXPECT_EQ (installedVersions(), juce::StringArray (version, version)) << version;
    }

    EXPECT_EQ (kept(), juce::StringArray ({ "3.1.0", "3.0.0" }));
}

TEST_F (KeptInstallTest, AKeptPackageThatChangedIsNeitherUsedNorKept)
{
    installFromServer ("3.0.0");
    installFromServer ("3.1.0");
    const auto old = manager::keptPackages (paths).back().file;
    juce::MemoryBlock bytes;
    old.loadFileAsData (bytes);
    static_cast<char*> (bytes.getData())[bytes.getSize() / 2] ^= 0x20;
    old.replaceWithData (bytes.getData(), bytes.getSize());

    CapturedLog log;
    EXPECT_EQ (install ({ { "tarvo-verb", "3.0.0", 0, manager::fromKept } }), manager::errors::notKept);
    EXPECT_EQ (installedVersions(), juce::StringArray ({ "3.1.0", "3.1.0" }));
    EXPECT_EQ (kept(), juce::StringArray ({ "3.1.0" }));
    EXPECT_FALSE (old.exists());
    EXPECT_EQ (log.lines, juce::StringArray ({ "tarvo-verb: the kept package of 3.0.0 no longer has the SHA-256 it was kept with; it was deleted" }));
}

TEST_F (KeptInstallTest, AChangeThatStillUnpacksIsCaughtBeforeAnythingIsPlaced)
{
    installFromServer ("3.0.0");
    installFromServer ("3.1.0");
    const auto old = manager::keptPackages (paths).back().file;
    juce::MemoryBlock bytes;
    old.loadFileAsData (bytes);

    // The low byte of "version made by" in the first central directory record: no reader takes
    // anything from it, so the package unpacks as before, but it is no longer the one kept.
    auto* data = static_cast<unsigned char*> (bytes.getData());
    const unsigned char central[] = { 0x50, 0x4b, 0x01, 0x02 };
    const auto* at = std::search (data, data + bytes.getSize(), central, central + 4);
    ASSERT_NE (at, data + bytes.getSize());
    data[at - data + 4] ^= 0x01;
    old.replaceWithData (bytes.getData(), bytes.getSize());
    ASSERT_EQ (manager::unpack (paths, { "tarvo-verb", old, {} }, temp / "check/tarvo-verb"), "") << "it still unpacks";

    CapturedLog log;
    EXPECT_EQ (install ({ { "tarvo-verb", "3.0.0", 0, manager::fromKept } }), manager::errors::notKept);
    EXPECT_EQ (log.lines.size(), 1);
    EXPECT_EQ (installedVersions(), juce::StringArray ({ "3.1.0", "3.1.0" }));
    EXPECT_EQ (treeOf (stagingFolder (paths)), std::vector<std::string>());
    EXPECT_EQ (kept(), juce::StringArray ({ "3.1.0" }));
}

TEST_F (KeptInstallTest, RepairFindsWhatDiffersAndPlacesTheKeptVersionAgain)
{
    installFromServer ("3.0.0");
    EXPECT_TRUE (differences().empty());

    // One file changed in a byte at the same size, one missing, one added, one link retargeted.
    bundle (".vst3").getChildFile ("Contents/Versions/A/data").replaceWithText ("3.0.1");
    bundle (".component").getChildFile ("Contents/MacOS/binary").deleteFile();
    bundle (".component").getChildFile ("Contents/Resources/stray.txt").create();
    const auto link = bundle (".vst3").getChildFile ("Contents/Versions/Current");
    link.deleteFile();
    ASSERT_TRUE (bundle (".vst3").getChildFile ("Contents/MacOS").createSymbolicLink (link, true));

    const std::vector<std::pair<juce::String, int>> expected {
        { "Tarvo Verb.component/Contents/MacOS/binary", Kind::missing },
        { "Tarvo Verb.component/Contents/Resources", Kind::extra },
        { "Tarvo Verb.component/Contents/Resources/stray.txt", Kind::extra },
        { "Tarvo Verb.vst3/Contents/Versions/A/data", Kind::changed },
        { "Tarvo Verb.vst3/Contents/Versions/Current", Kind::changed },
    };
    EXPECT_EQ (differences(), expected);

    // With the server gone, from the kept package alone.
    server.reset();
    EXPECT_EQ (install ({ { "tarvo-verb", "3.0.0", 0, manager::fromKeptOrServer } }), "");
    EXPECT_TRUE (differences().empty());
    EXPECT_EQ (kept(), juce::StringArray ({ "3.0.0" }));
}

TEST_F (KeptInstallTest, RepairWithoutAKeptPackageDownloadsIt)
{
    installFromServer ("3.0.0");
    manager::emptyPackageCache (paths);
    bundle (".vst3").getChildFile ("Contents/Info.plist").deleteFile();

    EXPECT_EQ (install ({ { "tarvo-verb", "3.0.0", 0, manager::fromKeptOrServer } }), "");
    EXPECT_EQ (server->requests().size(), 2u);
    EXPECT_TRUE (bundle (".vst3").getChildFile ("Contents/Info.plist").existsAsFile());

    // Downloaded, so kept as any download is.
    EXPECT_EQ (kept(), juce::StringArray ({ "3.0.0" }));
    EXPECT_TRUE (differences().empty());
}

TEST_F (KeptInstallTest, WithKeepingOffAnInstallLeavesNoPackage)
{
    manager::setCacheSettings (paths, manager::object ({ { "keep", false } }));
    installFromServer ("3.0.0");
    EXPECT_TRUE (kept().isEmpty());
    EXPECT_TRUE (treeOf (downloadsFolder (paths)).empty());
    EXPECT_EQ (manager::packageCacheAnswer (paths)["used"], juce::var (0));
}
