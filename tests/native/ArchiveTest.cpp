#include "InstallSupport.h"
#include "ArchiveTree.h"
#include "Bundles.h"
#include "Catalogue.h"
#include "JobModes.h"
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace
{
const std::string verb = "Tarvo Verb";
const std::string vst3 = verb + ".vst3/";
const std::string component = verb + ".component/";

struct Crafted
{
    enum Refusal { byReading, byPlanning, byTheTool };

    const char* what;
    std::vector<Entry> entries;
    std::string lies;   // of the whole archive
    const char* answer;
    Refusal refusedBy;
};

std::vector<Entry> withLies (std::vector<Entry> entries, const std::string& lies)
{
    for (auto& entry : entries)
        entry.lies = lies;

    return entries;
}

/** The plug-in's package with one more entry. */
std::vector<Entry> plus (const Entry& entry)
{
    return macPackage (verb) + std::vector<Entry> { entry };
}

/** The package with the VST3 bundle's own Info.plist replaced by `entry`. */
std::vector<Entry> infoPlistAs (const Entry& entry)
{
    std::vector<Entry> entries;

    for (const auto& e : macPackage (verb))
        if (e.name != vst3 + "Contents/Info.plist")
            entries.push_back (e);

    entries.push_back (entry);
    return entries;
}

std::vector<Crafted> craftedPackages()
{
    const auto escapes = "../../..";
    const auto bomb = R"({"zeros": 67108864, "declared_size": 1000})";

    return {
        // What the table of contents says is what every reader of the archive finds.
        { "link named inside its bundle centrally, one level up locally",
          plus ({ vst3 + "Contents/esc", Entry::link, "../Contents", 0, R"({"local_name": "Tarvo Verb.vst3/esc"})" }), "{}", "corrupt_download", Crafted::byReading },
        { "local header stating another size", plus ({ vst3 + "Contents/size", Entry::file, "abc", 0644, R"({"local_size": 2})" }),
          "{}", "corrupt_download", Crafted::byReading },
        { "data descriptor that lies", plus ({ vst3 + "Contents/d", Entry::file, "abc", 0644, R"({"descriptor": "lie"})" }),
          "{}", "corrupt_download", Crafted::byReading },
        { "stored entry whose end only its descriptor tells",
          plus ({ vst3 + "Contents/s", Entry::file, "abc", 0644, R"({"method": "stored", "descriptor": true})" }), "{}", "corrupt_download", Crafted::byReading },
        { "wrong checksum", plus ({ vst3 + "Contents/c", Entry::file, "abc", 0644, R"({"wrong_crc": true})" }), "{}", "corrupt_download", Crafted::byReading },
        // A stored file's data is the tool's to check, which it does.
        { "stored file with a wrong checksum", plus ({ vst3 + "Contents/c", Entry::file, "abc", 0644, R"({"method": "stored", "wrong_crc": true})" }),
          "{}", "install_failed", Crafted::byTheTool },
        { "entry with a local header only", macPackage (verb), R"({"hidden": true})", "corrupt_download", Crafted::byReading },
        { "bytes before the first entry", macPackage (verb), R"({"prefix": "#!/bin/sh\nexit 0\n"})", "corrupt_download", Crafted::byReading },
        { "66000 entries, Zip64 end records, an absolute link last",
          macPackage (verb) + std::vector<Entry> { { vst3 + "Contents/f/{}", Entry::file, "", 0644, R"({"repeat": 66000, "method": "stored"})" },
                                                   { vst3 + "Contents/last", Entry::link, "/etc" } }, "{}", "corrupt_download", Crafted::byReading },
        { "66000 entries counted in 16 bits, an absolute link last",
          macPackage (verb) + std::vector<Entry> { { vst3 + "Contents/f/{}", Entry::file, "", 0644, R"({"repeat": 66000, "method": "stored"})" },
                                                   { vst3 + "Contents/last", Entry::link, "/etc" } }, R"({"count": 66017})", "corrupt_download", Crafted::byReading },
        { "a second, Zip64 central directory", macPackage (verb), R"({"fake_zip64": true})", "corrupt_download", Crafted::byReading },
        { "Unicode path field naming another path",
          plus ({ vst3 + "Contents/u", Entry::link, "../Contents", 0, R"({"unicode_path": "Tarvo Verb.vst3/u/../../u"})" }), "{}", "corrupt_download", Crafted::byReading },
        { "a control character in a name", plus ({ vst3 + "Contents/a\x01" "b" }), "{}", "corrupt_download", Crafted::byReading },
        { "encrypted entry", plus ({ vst3 + "Contents/e", Entry::file, "abc", 0644, R"({"flags": 1})" }), "{}", "corrupt_download", Crafted::byReading },
        { "bzip2 entry", plus ({ vst3 + "Contents/b", Entry::file, "abc", 0644, R"({"method": "bzip2"})" }), "{}", "corrupt_download", Crafted::byReading },
        { "64 MiB of zeros stated as 1000 bytes", plus ({ vst3 + "Contents/bomb", Entry::file, "", 0644, bomb }), "{}", "corrupt_download", Crafted::byReading },

        // Names as the extraction tool resolves them.
        { "'.' parts in a link's name", plus ({ vst3 + "././Contents/esc", Entry::link, escapes }), "{}", "corrupt_download", Crafted::byPlanning },
        { "'//' in a link's name", plus ({ verb + ".vst3//Contents//esc", Entry::link, escapes }), "{}", "corrupt_download", Crafted::byPlanning },
        { "the bundle folder as a link, spelled with '/.'",
          bundle (verb + ".component") + std::vector<Entry> { { vst3 + ".", Entry::link, "../elsewhere" } }, "{}", "corrupt_download", Crafted::byPlanning },
        { "Info.plist as a link to /dev/zero through '.'",
          infoPlistAs ({ vst3 + "./Contents/Info.plist", Entry::link, "../../../../../../../../../../../../dev/zero" }), "{}", "corrupt_download", Crafted::byPlanning },
        { "one path twice, as a file and as a link", plus ({ vst3 + "Contents/Info.plist", Entry::link, "../Contents" }), "{}", "corrupt_download", Crafted::byPlanning },
        { "one path in two letter cases", plus ({ vst3 + "contents/other" }), "{}", "corrupt_download", Crafted::byPlanning },
        { "an entry inside a link", plus ({ vst3 + "Contents/Versions/Current/more" }), "{}", "corrupt_download", Crafted::byPlanning },
        { "a link target spelled outside ASCII", plus ({ vst3 + "Contents/n", Entry::link, "Versions/\xc3\xa9" }), "{}", "corrupt_download", Crafted::byPlanning },

        // Only folders, files and links, nothing setuid, setgid or world-writable.
        { "character device", plus ({ vst3 + "Contents/dev", Entry::raw, "", 020644 }), "{}", "corrupt_download", Crafted::byPlanning },
        { "FIFO", plus ({ vst3 + "Contents/fifo", Entry::raw, "", 010644 }), "{}", "corrupt_download", Crafted::byPlanning },
        { "socket", plus ({ vst3 + "Contents/socket", Entry::raw, "", 0140755 }), "{}", "corrupt_download", Crafted::byPlanning },
        { "setuid file", plus ({ vst3 + "Contents/MacOS/suid", Entry::file, "#!/bin/sh\n", 04755 }), "{}", "corrupt_download", Crafted::byPlanning },
        { "setgid file", plus ({ vst3 + "Contents/MacOS/sgid", Entry::file, "#!/bin/sh\n", 02755 }), "{}", "corrupt_download", Crafted::byPlanning },
        { "world-writable file", plus ({ vst3 + "Contents/w", Entry::file, "x", 0666 }), "{}", "corrupt_download", Crafted::byPlanning },
        { "world-writable folder", plus ({ vst3 + "Contents/open/", Entry::raw, "", 040777 }), "{}", "corrupt_download", Crafted::byPlanning },
    };
}

struct CraftedPackages : ::testing::Test
{
    TempFolder temp;
    manager::Paths paths = pathsIn (temp.dir);

    juce::String install (const juce::File& zip)
    {
        return manager::installFile (paths, zip, "tarvo-verb");
    }
};
} // namespace

TEST_F (CraftedPackages, AnsweredWithNothingPlacedAndTheOldBundleUntouched)
{
    const auto cases = craftedPackages();
    std::vector<Fixture> fixtures { { temp / "old.zip", macPackage (verb, "1.0.0") } };

    for (const auto& c : cases)
        fixtures.push_back ({ temp / ("crafted-" + juce::String (fixtures.size()) + ".zip"), c.entries, c.lies });

    makeZips (fixtures);
    ASSERT_EQ (install (fixtures[0].zip), "");
    const auto before = snapshotOf (temp / "home");
    ASSERT_EQ (paths.userVst3.getChildFile (verb + ".vst3/Contents/Versions/A/data").loadFileAsString(), "1.0.0");

    const auto bundles = manager::bundleNames (paths, *manager::findPlugin ("tarvo-verb"));

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& zip = fixtures[i + 1].zip;
        EXPECT_EQ (install (zip), cases[i].answer) << cases[i].what;
        EXPECT_EQ (snapshotOf (temp / "home"), before) << cases[i].what;

        // Each is refused where it is meant to be: by the reading, by the checks of the names or
        // by the extraction tool.
        const auto entries = manager::readArchive (zip);
        EXPECT_EQ (entries.has_value(), cases[i].refusedBy != Crafted::byReading) << cases[i].what;

        if (entries.has_value())
            EXPECT_EQ (manager::plannedTree (*entries, bundles).has_value(), cases[i].refusedBy == Crafted::byTheTool) << cases[i].what;
    }
}

TEST_F (CraftedPackages, WhatZipWritersWriteIsRead)
{
    struct Case { const char* what; std::vector<Entry> entries; const char* version; };
    const Case cases[] {
        { "zipfile's own layout", macPackage (verb, "3.0.0"), "3.0.0" },
        { "sizes in data descriptors, as streaming writers put them", withLies (macPackage (verb, "3.0.1"), R"({"descriptor": true})"), "3.0.1" },
        { "stored entries", withLies (macPackage (verb, "3.0.2"), R"({"method": "stored"})"), "3.0.2" },
        { "names with '.' and '//' parts", bundle ("./" + verb + ".component", "3.0.3") + bundle (verb + ".vst3//.", "3.0.3"), "3.0.3" },
    };

    std::vector<Fixture> fixtures;

    for (const auto& c : cases)
        fixtures.push_back ({ temp / (juce::String (c.version) + ".zip"), c.entries });

    makeZips (fixtures);

    for (const auto& c : cases)
    {
        ASSERT_EQ (install (temp / (juce::String (c.version) + ".zip")), "") << c.what;

        for (const auto& placed : { paths.userComponents.getChildFile (verb + ".component"), paths.userVst3.getChildFile (verb + ".vst3") })
        {
            EXPECT_EQ (placed.getChildFile ("Contents/Versions/A/data").loadFileAsString(), c.version) << c.what;
            EXPECT_EQ (placed.getChildFile ("Contents/Versions/Current").getNativeLinkedTarget(), "A") << c.what;
        }
    }
}

//==============================================================================
/** What the extraction tool leaves is checked against the plan on disk; here the real tool's
    tree is changed afterwards, the way another tool could have written it. */
TEST (ExtractedTree, OnlyThePlannedTreePasses)
{
    struct Case { const char* what; std::function<void (const juce::File& bundles, const juce::File& outside)> change; bool passes; };

    const auto link = [] (const juce::File& at, const juce::String& target)
    {
        at.deleteRecursively();
        ASSERT_EQ (::symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
    };

    const std::vector<Case> cases {
        { "as extracted", [] (auto&, auto&) {}, true },
        { "a file more", [] (auto& b, auto&) { (b.getChildFile (vst3 + "Contents/more")).replaceWithText ("x"); }, false },
        { "a file less", [] (auto& b, auto&) { b.getChildFile (vst3 + "Contents/Info.plist").deleteFile(); }, false },
        { "a file grown", [] (auto& b, auto&) { b.getChildFile (vst3 + "Contents/Info.plist").appendText ("more"); }, false },
        { "another top-level entry", [] (auto& b, auto&) { b.getChildFile ("README").replaceWithText ("x"); }, false },
        { "a link aimed out of its bundle",
          [link] (auto& b, auto&) { link (b.getChildFile (vst3 + "Contents/Versions/Current"), "../../.."); }, false },
        { "a link aimed elsewhere inside", [link] (auto& b, auto&) { link (b.getChildFile (vst3 + "Contents/Versions/Current"), "../MacOS"); }, false },
        { "the bundle folder swapped for a link to elsewhere",
          [link] (auto& b, auto& outside) { b.getChildFile (vst3).moveFileTo (outside.getChildFile ("moved"));
                                             link (b.getChildFile (verb + ".vst3"), outside.getChildFile ("moved").getFullPathName()); }, false },
        { "a FIFO for a file", [] (auto& b, auto&) { const auto f = b.getChildFile (vst3 + "Contents/Versions/A/data");
                                                      f.deleteFile(); ::mkfifo (f.getFullPathName().toRawUTF8(), 0644); }, false },
        { "a setuid bit", [] (auto& b, auto&) { ::chmod (b.getChildFile (vst3 + "Contents/MacOS/binary").getFullPathName().toRawUTF8(), 04755); }, false },
        { "a world-writable folder", [] (auto& b, auto&) { ::chmod (b.getChildFile (vst3 + "Contents").getFullPathName().toRawUTF8(), 0777); }, false },
        { "a file hard-linked to one outside",
          [] (auto& b, auto& outside) { const auto f = b.getChildFile (vst3 + "Contents/Versions/A/data");
                                        const auto other = outside.getChildFile ("same-size");
                                        other.replaceWithText (f.loadFileAsString()); f.deleteFile();
                                        ::link (other.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()); }, false },
    };

    TempFolder temp;
    const auto zip = temp / "package.zip";
    makeZip (zip, macPackage (verb));
    const auto bundles = manager::bundleNames (pathsIn (temp.dir), *manager::findPlugin ("tarvo-verb"));
    const auto plan = manager::plannedTree (*manager::readArchive (zip), bundles);
    ASSERT_TRUE (plan.has_value());

    for (const auto& c : cases)
    {
        const auto folder = temp / (juce::String ("batch-") + c.what + "/tarvo-verb");
        const auto outside = temp / (juce::String ("outside-") + c.what);
        outside.createDirectory();
        ASSERT_EQ (manager::unpack (pathsIn (temp.dir), { "tarvo-verb", zip, {} }, folder), "");

        c.change (folder, outside);

        EXPECT_EQ (manager::holdsExactly (folder, *plan), c.passes) << c.what;
    }
}

//==============================================================================
/** A staging folder on a small file system of its own, mounted for the test. */
struct SmallVolume : ::testing::Test
{
    TempFolder temp;
    OtherVolume small { temp / "volume", "32m" };
    juce::File volume = small.dir;

    void SetUp() override { SKIP_UNLESS_MOUNTED (small); }
};

TEST_F (SmallVolume, WhatCannotFitIsRefusedBeforeAnythingIsWritten)
{
    const auto free = volume.getBytesFreeOnVolume();
    const auto withFiles = [] (const char* lies)
    {
        return macPackage (verb) + std::vector<Entry> { { component + "Contents/big", Entry::file, "", 0644, lies },
                                                        { vst3 + "Contents/big", Entry::file, "", 0644, lies } };
    };

    struct Case { const char* what; std::vector<Entry> entries; const char* answer; };
    const Case cases[] {
        { "2 x 4 MiB fit", withFiles (R"({"zeros": 4194304})"), "" },
        { "2 x 14 MiB fit the volume but not beside the room kept free", withFiles (R"({"zeros": 14680064})"), "install_failed" },
        { "2 x 24 MiB do not fit", withFiles (R"({"zeros": 25165824})"), "install_failed" },
        { "2 x 64 MiB of zeros stated as 1000 bytes", withFiles (R"({"zeros": 67108864, "declared_size": 1000})"), "corrupt_download" },
    };

    std::vector<Fixture> fixtures;

    for (const auto& c : cases)
        fixtures.push_back ({ temp / ("package-" + juce::String (fixtures.size()) + ".zip"), c.entries });

    makeZips (fixtures);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        const auto& zip = fixtures[i].zip;
        const auto folder = volume.getChildFile ("batch/tarvo-verb");

        EXPECT_EQ (manager::unpack (pathsIn (temp.dir), { "tarvo-verb", zip, {} }, folder), c.answer) << c.what;

        if (juce::String (c.answer).isNotEmpty())
            EXPECT_FALSE (folder.exists()) << c.what;

        volume.getChildFile ("batch").deleteRecursively();
        EXPECT_EQ (volume.getBytesFreeOnVolume(), free) << c.what;
    }
}
