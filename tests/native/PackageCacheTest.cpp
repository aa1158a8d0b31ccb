#include "InstallSupport.h"
#include "PackageCache.h"
#include "Preferences.h"
#include "Records.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

using namespace manager;
using testing_support::CapturedLog;
using testing_support::TempComputer;

namespace
{
/** A package as a download leaves it: `size` bytes of its own in the downloads folder, and the
    SHA-256 the server claimed for them. */
struct Arrived
{
    juce::File file;
    juce::String sha256;
};

Arrived arrive (const Paths& paths, const juce::String& name, int size, int seed)
{
    const auto file = downloadsFolder (paths).getChildFile (name);
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock bytes ((size_t) size);
    juce::Random random (seed);
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return { file, testing_support::referenceSha256 (file) };
}

juce::StringArray keptVersions (const Paths& paths, const juce::String& plugin = {})
{
    juce::StringArray versions;

    for (const auto& package : keptPackages (paths))
        if (plugin.isEmpty() || package.plugin == plugin)
            versions.add (package.plugin + " " + package.version);

    return versions;
}

/** Keeps `version` of `plugin` as an install would, a millisecond after the last, so that their
    order is their age. */
bool keep (const Paths& paths, const juce::String& plugin, const juce::String& version, int size = 4096)
{
    const auto package = arrive (paths, plugin + "-" + version + ".zip", size, (plugin + version).hashCode());
    std::this_thread::sleep_for (std::chrono::milliseconds (2));
    return keepPackage (paths, plugin, version, package.file, package.sha256);
}

juce::File keptFile (const Paths& paths, const juce::String& plugin, const juce::String& version)
{
    for (const auto& package : keptPackages (paths))
        if (package.plugin == plugin && package.version == version)
            return package.file;

    return {};
}
} // namespace

TEST (PackageCache, KeepingMovesThePackageAndItComesBackVerified)
{
    TempComputer computer;
    const auto package = arrive (computer.paths, "tarvo-verb-3.1.0.zip", 200000, 1);
    struct stat before {};
    ASSERT_EQ (::stat (package.file.getFullPathName().toRawUTF8(), &before), 0);

    ASSERT_TRUE (keepPackage (computer.paths, "tarvo-verb", "3.1.0", package.file, package.sha256.toUpperCase()));

    // Moved, not copied: the same file, gone from the downloads.
    EXPECT_FALSE (package.file.exists());
    const auto kept = verifiedPackage (computer.paths, "tarvo-verb", "3.1.0");
    ASSERT_TRUE (kept.has_value());
    struct stat after {};
    ASSERT_EQ (::stat (kept->getFullPathName().toRawUTF8(), &after), 0);
    EXPECT_EQ (after.st_ino, before.st_ino);
    EXPECT_EQ (kept->getParentDirectory(), packageCacheFolder (computer.paths));
    EXPECT_EQ (packageCacheBytes (computer.paths), 200000);

    // Only the exact version and plug-in asked for.
    EXPECT_FALSE (verifiedPackage (computer.paths, "tarvo-verb", "3.1").has_value());
    EXPECT_FALSE (verifiedPackage (computer.paths, "tarvo-delay", "3.1.0").has_value());
}

TEST (PackageCache, AKeptPackageThatChangedIsRefusedDeletedAndLoggedOnce)
{
    struct Damage
    {
        const char* what;
        std::function<void (const juce::File& kept)> apply;
    };

    const std::vector<Damage> damages {
        { "one changed byte", [] (const juce::File& kept)
          {
              juce::MemoryBlock bytes;
              kept.loadFileAsData (bytes);
              static_cast<char*> (bytes.getData())[1234] ^= 0x01;
              kept.replaceWithData (bytes.getData(), bytes.getSize());
          } },
        { "cut short", [] (const juce::File& kept) { ::truncate (kept.getFullPathName().toRawUTF8(), 30000); } },
        { "a byte added", [] (const juce::File& kept) { kept.appendText ("x"); } },
        // The same bytes, but behind a link: what sits in our folder is not our file.
        { "a link to an intact copy", [] (const juce::File& kept)
          {
              const auto copy = kept.getSiblingFile ("../copy.zip");
              kept.moveFileTo (copy);
              ::symlink (copy.getFullPathName().toRawUTF8(), kept.getFullPathName().toRawUTF8());
          } },
        // Would keep a plain reader waiting for ever.
        { "a FIFO", [] (const juce::File& kept)
          {
              kept.deleteFile();
              ::mkfifo (kept.getFullPathName().toRawUTF8(), 0600);
          } },
    };

    for (const auto& damage : damages)
    {
        TempComputer computer;
        ASSERT_TRUE (keep (computer.paths, "tarvo-verb", "3.1.0", 65536));
        ASSERT_TRUE (keep (computer.paths, "yoln-rack", "1.0.0"));
        const auto file = keptFile (computer.paths, "tarvo-verb", "3.1.0");
        damage.apply (file);

        CapturedLog log;
        EXPECT_FALSE (verifiedPackage (computer.paths, "tarvo-verb", "3.1.0").has_value()) << damage.what;
        ASSERT_EQ (log.lines.size(), 1) << damage.what;
        EXPECT_TRUE (log.lines[0].startsWith ("tarvo-verb: the kept package of 3.1.0 ")) << log.lines[0];
        EXPECT_TRUE (log.lines[0].endsWith ("; it was deleted")) << log.lines[0];

        // Gone, record and all; the other plug-in's stays whole.
        EXPECT_FALSE (juce::File (file).existsAsFile() || juce::File (file).isSymbolicLink()) << damage.what;
        EXPECT_EQ (keptVersions (computer.paths), juce::StringArray ({ "yoln-rack 1.0.0" })) << damage.what;
        EXPECT_TRUE (verifiedPackage (computer.paths, "yoln-rack", "1.0.0").has_value()) << damage.what;
        EXPECT_EQ (packageCacheFolder (computer.paths).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2) << damage.what;
    }
}

TEST (PackageCache, KeepsTheTwoNewestVersionsOfEachPluginWithinTheLimit)
{
    TempComputer computer;
    const auto& paths = computer.paths;

    for (const auto* version : { "3.0.0", "3.1.0", "3.2.0" })
        ASSERT_TRUE (keep (paths, "tarvo-verb", version));

    ASSERT_TRUE (keep (paths, "yoln-rack", "1.0.0"));
    EXPECT_EQ (keptVersions (paths), juce::StringArray ({ "yoln-rack 1.0.0", "tarvo-verb 3.2.0", "tarvo-verb 3.1.0" }));

    // A lower limit sends the oldest out first, whatever the plug-in.
    setCacheSettings (paths, object ({ { "limit", 100000000 } }));
    ASSERT_TRUE (keep (paths, "tarvo-delay", "1.0.0", 99995000));
    EXPECT_EQ (keptVersions (paths), juce::StringArray ({ "tarvo-delay 1.0.0", "yoln-rack 1.0.0" }));
    EXPECT_EQ (packageCacheBytes (paths), 99995000 + 4096);

    // One larger than the whole limit is not kept, and is left for the caller to delete.
    const auto large = arrive (paths, "brevaton-master-2.0.0.zip", 100000001, 7);
    EXPECT_FALSE (keepPackage (paths, "brevaton-master", "2.0.0", large.file, large.sha256));
    EXPECT_TRUE (large.file.existsAsFile());
    EXPECT_EQ (keptVersions (paths).size(), 2);

    emptyPackageCache (paths);
    EXPECT_TRUE (keptPackages (paths).empty());
    EXPECT_EQ (packageCacheBytes (paths), 0);
}

TEST (PackageCache, KeepingTurnedOffKeepsNothingNewAndLeavesWhatIsThere)
{
    TempComputer computer;
    ASSERT_TRUE (keep (computer.paths, "tarvo-verb", "3.0.0"));
    setCacheSettings (computer.paths, object ({ { "keep", false } }));

    const auto package = arrive (computer.paths, "tarvo-verb-3.1.0.zip", 4096, 2);
    EXPECT_FALSE (keepPackage (computer.paths, "tarvo-verb", "3.1.0", package.file, package.sha256));
    EXPECT_TRUE (package.file.existsAsFile());
    trimPackageCache (computer.paths);
    EXPECT_EQ (keptVersions (computer.paths), juce::StringArray ({ "tarvo-verb 3.0.0" }));
}

TEST (PackageCache, WhatIsNotAKeptPackageWithItsRecordIsNeitherListedNorLeftByATrim)
{
    TempComputer computer;
    ASSERT_TRUE (keep (computer.paths, "tarvo-verb", "3.0.0"));
    const auto cache = packageCacheFolder (computer.paths);
    const auto good = keptFile (computer.paths, "tarvo-verb", "3.0.0");
    const auto record = good.withFileExtension ("json").loadFileAsString();

    const auto strayWith = [&] (const juce::String& name, const juce::String& text)
    {
        cache.getChildFile (name + ".json").replaceWithText (text);
        cache.getChildFile (name + ".zip").replaceWithText ("zip");
    };

    // Each a record beside a file of its name, wrong in one way.
    const auto digest = juce::String::repeatedString ("ab", 32);
    strayWith ("tarvo-delay-abababababababab", record.replace ("tarvo-verb", "tarvo-delay"));     // digest not its name's
    strayWith ("nobody-abababababababab", "{\"plugin\":\"nobody\",\"version\":\"1\",\"sha256\":\"" + digest + "\",\"size\":3,\"keptAt\":1}");
    strayWith ("tarvo-comp-abababababababab", "{\"plugin\":\"tarvo-comp\",\"version\":\"1\",\"sha256\":\"" + digest + "\",\"size\":-3,\"keptAt\":1}");
    strayWith ("tarvo-vocal-abababababababab", "{\"plugin\":\"tarvo-vocal\",\"version\":[[\"1\"]],\"sha256\":\"" + digest + "\",\"size\":3,\"keptAt\":1}");
    strayWith ("yoln-rack-abababababababab", juce::String::repeatedString ("[", 5000));
    cache.getChildFile ("orphan.zip").replaceWithText ("zip");
    // A record whose package is gone.
    const auto lonely = "{\"plugin\":\"brevaton-comp\",\"version\":\"1\",\"sha256\":\"" + digest + "\",\"size\":3,\"keptAt\":1}";
    cache.getChildFile ("brevaton-comp-abababababababab.json").replaceWithText (lonely);

    EXPECT_EQ (keptVersions (computer.paths), juce::StringArray ({ "tarvo-verb 3.0.0" }));
    trimPackageCache (computer.paths);
    EXPECT_EQ (cache.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    EXPECT_TRUE (verifiedPackage (computer.paths, "tarvo-verb", "3.0.0").has_value());

    // The cache folder itself replaced by a link is set aside, never followed.
    const auto elsewhere = computer.root.getChildFile ("elsewhere");
    cache.moveFileTo (elsewhere);
    ASSERT_TRUE (elsewhere.createSymbolicLink (cache, true));
    EXPECT_TRUE (keptPackages (computer.paths).empty());
    EXPECT_FALSE (verifiedPackage (computer.paths, "tarvo-verb", "3.0.0").has_value());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST (Preferences, CacheSettingsAndHeldPluginsAreReadAsOutsideInput)
{
    struct Case
    {
        const char* text;
        bool keep;
        juce::int64 limit;
    };

    for (const auto& c : std::vector<Case> {
             { "", true, CacheSettings::defaultLimit },
             { "{\"keep\":false,\"limit\":5000000000}", false, 5000000000 },
             { "{\"keep\":\"no\",\"limit\":1}", true, CacheSettings::defaultLimit },          // not a flag; below the smallest
             { "{\"limit\":1e300}", true, CacheSettings::defaultLimit },
             { "[[{\"keep\":false}]]", true, CacheSettings::defaultLimit },
             { "not json", true, CacheSettings::defaultLimit } })
    {
        const auto settings = cacheSettingsFrom (c.text);
        EXPECT_EQ (settings.keep, c.keep) << c.text;
        EXPECT_EQ (settings.limit, c.limit) << c.text;
    }

    // Only catalogue ids, once each, in the catalogue's order.
    EXPECT_EQ (heldPluginsFrom ("yoln-rack\ntarvo-verb\nnobody\n../x\ntarvo-verb"), juce::StringArray ({ "tarvo-verb", "yoln-rack" }));

    TempComputer computer;
    EXPECT_EQ (setHeld (computer.paths, "tarvo-verb", true), juce::StringArray ({ "tarvo-verb" }));
    EXPECT_EQ (setHeld (computer.paths, "nobody", true), juce::StringArray ({ "tarvo-verb" }));
    EXPECT_EQ (setHeld (computer.paths, "yoln-rack", "yes"), juce::StringArray ({ "tarvo-verb" }));
    EXPECT_EQ (setHeld (computer.paths, "brevaton-master", true), juce::StringArray ({ "brevaton-master", "tarvo-verb" }));
    EXPECT_EQ (setHeld (computer.paths, "tarvo-verb", false), juce::StringArray ({ "brevaton-master" }));
    EXPECT_EQ (heldPlugins (computer.paths), juce::StringArray ({ "brevaton-master" }));

    const auto changed = setCacheSettings (computer.paths, object ({ { "keep", false }, { "limit", 3000000000.0 } }));
    EXPECT_FALSE (changed.keep);
    EXPECT_EQ (cacheSettings (computer.paths).limit, 3000000000);
    EXPECT_EQ (setCacheSettings (computer.paths, object ({ { "limit", "lots" } })).limit, 3000000000);
}
