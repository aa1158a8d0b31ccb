#include "InstallSupport.h"
#include "ArchiveTree.h"
#include "Bundles.h"
#include "Catalogue.h"
#include "Extract.h"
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
    enum Refusal { byReading, byPlanning, byWriting };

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
        { "stored entry whose descriptor states another size",
          plus ({ vst3 + "Contents/s", Entry::file, "abc", 0644, R"({"method": "stored", "descriptor": "lie"})" }), "{}", "corrupt_download", Crafted::byReading },
        // A file's data is checked as it is written.
        { "wrong checksum", plus ({ vst3 + "Contents/c", Entry::file, "abc", 0644, R"({"wrong_crc": true})" }), "{}", "corrupt_download", Crafted::byWriting },
        { "stored file with a wrong checksum", plus ({ vst3 + "Contents/c", Entry::file, "abc", 0644, R"({"method": "stored", "wrong_crc": true})" }),
          "{}", "corrupt_download", Crafted::byWriting },
        { "entry with a local header only", macPackage (verb), R"({"hidden": true})", "corrupt_download", Crafted::byReading },
        { "bytes before the first entry", macPackage (verb), R"({"prefix": "#!/bin/sh\nexit 0\n"})", "corrupt_download", Crafted::byReading },
        { "66000 entries, Zip64 end records, an absolute link last",
          macPackage (verb) + std::vector<Entry> { { vst3 + "Contents/f/{}", Entry::file, "", 0644, R"({"repeat": 66000, "method": "stored"})" },
                                                   { vst3 + "Contents/last", Entry::link, "/etc" } }, "{}", "corrupt_download", Crafted::byPlanning },
        { "66000 entries counted in 16 bits, an absolute link last",
          macPackage (verb) + std::vector<Entry> { { vst3 + "Contents/f/{}", Entry::file, "", 0644, R"({"repeat": 66000, "method": "stored"})" },
                                                   { vst3 + "Contents/last", Entry::link, "/etc" } }, R"({"count": 66017})", "corrupt_download", Crafted::byReading },
        { "a second, Zip64 central directory", macPackage (verb), R"({"fake_zip64": true})", "corrupt_download", Crafted::byReading },
        { "Unicode path field naming another path",
          plus ({ vst3 + "Contents/u", Entry::link, "../Contents", 0, R"({"unicode_path": "Tarvo Verb.vst3/u/../../u"})" }), "{}", "corrupt_download", Crafted::byReading },
        { "a control character in a name", plus ({ vst3 + "Contents/a\x01" "b" }), "{}", "corrupt_download", Crafted::byReading },
        { "encrypted entry", plus ({ vst3 + "Contents/e", Entry::file, "abc", 0644, R"({"flags": 1})" }), "{}", "corrupt_download", Crafted::byReading },
        { "bzip2 entry", plus ({ vst3 + "Contents/b", Entry::file, "abc", 0644, R"({"method": "bzip2"})" }), "{}", "corrupt_download", Crafted::byReading },
        { "64 MiB of zeros stated as 1000 bytes", plus ({ vst3 + "Contents/bomb", Entry::file, "", 0644, bomb }), "{}", "corrupt_download", Crafted::byWriting },
        { "64 MiB of zeros stated as 8 MiB, too large to inflate whole",
          plus ({ vst3 + "Contents/bomb", Entry::file, "", 0644, R"({"zeros": 67108864, "declared_size": 8388608})" }), "{}", "corrupt_download", Crafted::byWriting },
        // Small entries are inflated whole, large ones in pieces: each way finds a stream that
        // is not exactly the stated bytes.
        { "a deflated stream ending before its stated compressed size", plus ({ vst3 + "Contents/t", Entry::file, "abc", 0644, R"({"trailing": 9})" }),
          "{}", "corrupt_download", Crafted::byWriting },
        { "a large deflated stream ending before its stated compressed size",
          plus ({ vst3 + "Contents/t", Entry::file, "", 0644, R"({"zeros": 33554432, "trailing": 9})" }), "{}", "corrupt_download", Crafted::byWriting },
        { "a deflated stream cut short", plus ({ vst3 + "Contents/t", Entry::file, "abc", 0644, R"({"cut": 1})" }),
          "{}", "corrupt_download", Crafted::byWriting },
        { "a large deflated stream cut short",
          plus ({ vst3 + "Contents/t", Entry::file, "", 0644, R"({"zeros": 33554432, "cut": 1})" }), "{}", "corrupt_download", Crafted::byWriting },
        { "a second whole archive in the end record's comment, the version another reader takes",
          macPackage (verb), R"({"comment_archive": "9.9.9"})", "corrupt_download", Crafted::byReading },
        { "a tar stream in an extra field of the first entry, which a tar reader takes instead",
          macPackage (verb), R"({"tar_in_extra": true})", "corrupt_download", Crafted::byReading },
        { "an extra field no reader takes as harmless", plus ({ vst3 + "Contents/x", Entry::file, "abc", 0644, R"({"extra": [39169, 7]})" }),
          "{}", "corrupt_download", Crafted::byReading },

        // Names as the writer resolves them.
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
        // as its data is written, and always with a reason.
        const auto contents = manager::readArchive (zip);
        EXPECT_EQ (contents.isValid(), cases[i].refusedBy != Crafted::byReading) << cases[i].what;
        EXPECT_EQ (contents.problem.isEmpty(), contents.isValid()) << cases[i].what;

        if (contents.isValid())
            EXPECT_EQ (manager::plannedTree (contents.entries, bundles).has_value(), cases[i].refusedBy == Crafted::byWriting) << cases[i].what;
    }
}

TEST_F (CraftedPackages, WhatZipWritersWriteIsRead)
{
    struct Case { const char* what; std::vector<Entry> entries; const char* version; std::string lies = "{}"; bool readByPeers = false; };
    const Case cases[] {
        { "zipfile's own layout", macPackage (verb, "3.0.0"), "3.0.0" },
        // Zip64 where a writer may put it whatever the sizes.
        { "Zip64 sizes in both headers, as zipfile forces them", withLies (macPackage (verb, "3.1.0"), R"({"zip64": "both"})"), "3.1.0", "{}", true },
        { "Zip64 sizes and offsets, 64-bit data descriptors",
          withLies (macPackage (verb, "3.1.1"), R"({"zip64": "both", "zip64_offset": true, "descriptor": true})"), "3.1.1", "{}", true },
        { "Zip64 sizes in the local headers only", withLies (macPackage (verb, "3.1.2"), R"({"zip64": "local"})"), "3.1.2", "{}", true },
        { "Zip64 fields repeating unmarked sizes", withLies (macPackage (verb, "3.1.3"), R"({"zip64": "leading"})"), "3.1.3", "{}", true },
        { "Zip64 end records, every plain field marked", macPackage (verb, "3.1.4"), "3.1.4", R"({"zip64_end": "markers"})", true },
        { "Zip64 end records beside the plain values that fit", macPackage (verb, "3.1.5"), "3.1.5", R"({"zip64_end": "values"})", true },
        { "sizes in data descriptors, as streaming writers put them", withLies (macPackage (verb, "3.0.1"), R"({"descriptor": true})"), "3.0.1" },
        { "stored entries", withLies (macPackage (verb, "3.0.2"), R"({"method": "stored"})"), "3.0.2" },
        { "stored entries with descriptors, read by the central directory's sizes",
          withLies (macPackage (verb, "3.0.4"), R"({"method": "stored", "descriptor": true})"), "3.0.4" },
        { "local headers with the size only, as libarchive writes them",
          withLies (macPackage (verb, "3.0.5"), R"({"descriptor": "size only"})"), "3.0.5" },
        { "names with '.' and '//' parts", bundle ("./" + verb + ".component", "3.0.3") + bundle (verb + ".vst3//.", "3.0.3"), "3.0.3" },
    };

    std::vector<Fixture> fixtures;

    for (const auto& c : cases)
        fixtures.push_back ({ temp / (juce::String (c.version) + ".zip"), c.entries, c.lies });

    makeZips (fixtures);

    for (const auto& c : cases)
    {
        const auto zip = temp / (juce::String (c.version) + ".zip");
        ASSERT_EQ (install (zip), "") << c.what;

        // The Zip64 layouts read here are ones the other readers read, to the same bytes.
        for (const auto* peer : { "unzip -p \"$0\" \"$1\"", "bsdtar -xOf \"$0\" \"$1\"",
                                  "python3 -c 'import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())' \"$0\" \"$1\"" })
            if (c.readByPeers)
                EXPECT_EQ (runCommand ({ "/bin/sh", "-c", peer, zip.getFullPathName(), vst3 + "Contents/Versions/A/data" }),
                           std::make_pair (0, juce::String (c.version))) << c.what << ": " << peer;

        for (const auto& placed : { paths.userComponents.getChildFile (verb + ".component"), paths.userVst3.getChildFile (verb + ".vst3") })
        {
            EXPECT_EQ (placed.getChildFile ("Contents/Versions/A/data").loadFileAsString(), c.version) << c.what;
            EXPECT_EQ (placed.getChildFile ("Contents/Versions/Current").getNativeLinkedTarget(), "A") << c.what;
        }
    }
}

TEST_F (CraftedPackages, MalformedZip64RecordsAreRefusedWithTheirReasons)
{
    const auto zipped = [] (const char* lies) { return plus ({ vst3 + "Contents/z", Entry::file, "abc", 0644, lies }); };
    const std::string entry = "entry 17 'Tarvo Verb.vst3/Contents/z' ";
    const std::string downloadAgain = "; download the package again; should it be refused again, ask Brevaton Audio for a corrected one";

    struct Case { const char* what; std::vector<Entry> entries; std::string lies; std::string reason; };
    const Case cases[] {
        { "sizes marked without a Zip64 field", zipped (R"({"zip64": "central", "zip64_no_field": true})"), "{}",
          entry + "marks a size or offset for Zip64 without a Zip64 extra field" },
        { "a Zip64 field cut short", zipped (R"({"zip64": "central", "zip64_field_length": 12})"), "{}",
          entry + "has a Zip64 extra field of 12 bytes that does not hold the values its header marks" },
        { "a Zip64 field of a length no layout has", zipped (R"({"zip64": "central", "zip64_field_length": 20})"), "{}",
          entry + "has a Zip64 extra field of 20 bytes that does not hold the values its header marks" },
        { "a Zip64 field with an offset its header does not mark, and another", zipped (R"({"zip64": "central", "zip64_field_length": 24})"), "{}",
          entry + "has a Zip64 extra field whose values differ from its header's" },
        { "two Zip64 fields", zipped (R"({"zip64": "central", "zip64_twice": true})"), "{}", entry + "has two Zip64 extra fields" },
        { "a repeated size that differs", zipped (R"({"zip64": "leading", "zip64_leading_lie": true})"), "{}",
          entry + "has a Zip64 extra field whose values differ from its header's" },
        { "a local Zip64 size that differs", zipped (R"({"zip64": "both", "zip64_local_size": 2})"), "{}",
          entry + "has a local header whose checksum or sizes differ from the central directory's" },
        { "a 32-bit descriptor after a Zip64 local header", zipped (R"({"zip64": "both", "descriptor": true, "descriptor_width": 32})"), "{}",
          entry + "has a data descriptor that differs from the central directory" },
        { "a 64-bit descriptor that lies", zipped (R"({"zip64": "both", "descriptor": "lie"})"), "{}",
          entry + "has a data descriptor that differs from the central directory" },
        { "a size no disk holds", zipped (R"({"zip64": "both", "zip64_claim": 1152921504606846976})"), "{}",
          entry + "states a size larger than any disk holds" },
        // Stated past 4 GiB, three bytes inside: found as the data is written.
        { "three bytes stated as 4 GiB and 3", zipped (R"({"zip64": "both", "zip64_claim": 4294967299})"), "{}",
          entry + "yields 3 bytes, not the 4294967299 it states" },
        { "the Zip64 end record counting one more", macPackage (verb), R"({"zip64_end": "markers", "zip64_end_lie": "count"})",
          "the end record counts 17 entries, the central directory holds 16" },
        { "the end record counting one fewer, unmarked", macPackage (verb), R"({"zip64_end": "values", "zip64_end_lie": "end_count"})",
          "the end record counts 15 entries, the Zip64 end record 16" },
        { "the Zip64 end record placing the directory a byte early", macPackage (verb), R"({"zip64_end": "markers", "zip64_end_lie": "offset"})",
          "the central directory does not end where the Zip64 end record begins" },
        { "an extensible data sector", macPackage (verb), R"({"zip64_end": "markers", "zip64_end_lie": "extensible"})",
          "the Zip64 end record is 64 bytes long; this installer reads only the plain one of 56" },
        { "a locator pointing elsewhere", macPackage (verb), R"({"zip64_end": "markers", "zip64_end_lie": "locator"})",
          "the Zip64 locator points to no Zip64 end record before it" },
        { "a locator counting two disks", macPackage (verb), R"({"zip64_end": "markers", "zip64_end_lie": "disks"})",
          "the archive spans several disks" },
        { "marked end record fields without a locator", macPackage (verb), R"({"zip64_end": "markers", "zip64_end_lie": "no_locator"})",
          "the central directory does not end where the end record begins" },
        { "a second, Zip64 central directory", macPackage (verb), R"({"fake_zip64": true})",
          "the end record counts 16 entries, the Zip64 end record 1" },
    };

    std::vector<Fixture> fixtures;

    for (const auto& c : cases)
        fixtures.push_back ({ temp / ("zip64-" + juce::String (fixtures.size()) + ".zip"), c.entries, c.lies });

    makeZips (fixtures);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        juce::String reason;
        manager::UnpackControl control;
        control.explain = [&reason] (const juce::String& line) { reason = line; };

        EXPECT_EQ (manager::unpack (paths, { "tarvo-verb", fixtures[i].zip, {} }, temp / ("batch/" + juce::String ((int) i)), control),
                   "corrupt_download") << cases[i].what;
        EXPECT_EQ (reason, juce::String ("tarvo-verb: " + cases[i].reason + downloadAgain)) << cases[i].what;
    }
}

/** Offsets and sizes past 4 GiB, read from a package whose first entry is a hole of zeros. */
TEST_F (CraftedPackages, Zip64OffsetsAndSizesPast4GiBAreRead)
{
    constexpr juce::int64 big = ((juce::int64) 9 << 29) + 5; // 4.5 GiB and 5 bytes
    const auto zip = temp / "sparse.zip";
    makeZip (zip, std::vector<Entry> { { component + "Contents/Resources/big", Entry::file, "", 0644,
                                         R"({"zip64": "both", "sparse_zeros": )" + std::to_string (big) + "}" } }
                      + withLies (macPackage (verb, "6.0.0"), R"({"zip64": "both", "zip64_offset": true})"));

    const auto contents = manager::readArchive (zip);
    ASSERT_TRUE (contents.isValid()) << contents.problem;
    ASSERT_EQ (contents.entries.size(), 17u);
    EXPECT_EQ (contents.entries[0].size, big);
    EXPECT_EQ (contents.entries[0].compressedSize, big);

    const auto data = std::find_if (contents.entries.begin(), contents.entries.end(),
                                    [] (const auto& e) { return e.name == juce::String (vst3 + "Contents/Versions/A/data"); });
    ASSERT_NE (data, contents.entries.end());
    EXPECT_GT (data->dataOffset, big);

    // An entry past 4 GiB reads back whole, its checksum checked.
    std::string bytes;
    manager::EntryReader reader (zip, 1 << 20);
    const auto read = reader.read (*data, [&bytes] (const void* p, size_t n) { bytes.append (static_cast<const char*> (p), n); return true; }, nullptr);
    EXPECT_EQ (read.outcome, manager::EntryReader::done) << read.problem;
    EXPECT_EQ (bytes, "6.0.0");
}

TEST_F (CraftedPackages, PlacedExactlyAsChecked)
{
    // Owner fields on every entry, as a root extraction would restore them.
    const auto owned = temp / "owned.zip";
    // A non-Unix host's entry whose attributes read as a link's: every other reader takes it
    // as a file, and so does this one. So is a file from a host that is neither DOS nor Unix
    // whose attributes carry Unix file bits and the DOS folder attribute, which counts for DOS
    // alone (as libarchive takes it).
    const auto foreign = temp / "foreign.zip";
    std::vector<Entry> fromWindows;

    for (auto entry : macPackage (verb, "5.0.1"))
    {
        if (entry.kind == Entry::link)
            entry.lies = R"({"host": 0})";
        else if (entry.kind == Entry::file)
            entry.lies = R"({"host": 50, "dos_folder": true})";

        fromWindows.push_back (entry);
    }

    makeZips ({ { owned, withLies (macPackage (verb, "5.0.0"), R"({"owner": 4242})") }, { foreign, fromWindows } });

    ASSERT_EQ (install (owned), "");
    std::vector<juce::File> placed;

    for (const auto& folder : { paths.userComponents.getChildFile (verb + ".component"), paths.userVst3.getChildFile (verb + ".vst3") })
    {
        placed.push_back (folder);

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                              juce::File::FollowSymlinks::no))
            placed.push_back (entry.getFile());
    }

    EXPECT_EQ (placed.size(), 2u * 9u);

    for (const auto& file : placed)
    {
        struct stat info {};
        ASSERT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_uid, ::geteuid()) << file.getFullPathName();
        EXPECT_EQ (info.st_gid, ::getegid()) << file.getFullPathName();
    }

    ASSERT_EQ (install (foreign), "");

    for (const auto& folder : { paths.userComponents.getChildFile (verb + ".component"), paths.userVst3.getChildFile (verb + ".vst3") })
    {
        const auto current = folder.getChildFile ("Contents/Versions/Current");
        EXPECT_FALSE (current.isSymbolicLink());
        EXPECT_EQ (current.loadFileAsString(), "A");
        EXPECT_EQ (folder.getChildFile ("Contents/Versions/A/data").loadFileAsString(), "5.0.1");
    }
}

//==============================================================================
/** A package tree on disk, shaped like the real ones, for the zip writers to pack. */
void makeBundlesOnDisk (const juce::File& folder, const juce::String& version)
{
    for (const auto& name : { verb + ".component", verb + ".vst3" })
    {
        const auto contents = folder.getChildFile (name).getChildFile ("Contents");
        ASSERT_TRUE (contents.getChildFile ("MacOS").createDirectory());
        ASSERT_TRUE (contents.getChildFile ("Versions/A").createDirectory());
        ASSERT_TRUE (contents.getChildFile ("Resources").createDirectory());
        ASSERT_TRUE (contents.getChildFile ("Info.plist").replaceWithText ("<plist><string>" + version + "</string></plist>"));
        ASSERT_TRUE (contents.getChildFile ("Versions/A/data").replaceWithText (version));
        ::symlink ("A", contents.getChildFile ("Versions/Current").getFullPathName().toRawUTF8());

        // A binary that deflates about 2:1.
        juce::MemoryOutputStream binary;
        juce::Random random (42);

        for (int i = 0; i < 300000; ++i)
            binary.writeByte ((char) (random.nextInt (16) + (i % 64 == 0 ? 100 : 0)));

        const auto executable = contents.getChildFile ("MacOS/binary");
        ASSERT_TRUE (executable.replaceWithData (binary.getData(), binary.getDataSize()));
        ASSERT_TRUE (executable.setExecutePermission (true));

        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE (contents.getChildFile ("Resources/r" + juce::String (i) + ".txt").replaceWithText (juce::String::repeatedString ("resource ", i * 40)));
    }
}

/** Python's zipfile writing every file below the current folder with Zip64 fields whatever their
    sizes, into the file $0 or, given "pipe", into a stream it cannot seek. */
#define ZIP64_BY_PYTHON(mode) \
    "python3 -c 'import os, sys, zipfile\n" \
    "class Pipe:\n    def __init__(self, f): self.f = f\n    def write(self, b): return self.f.write(b)\n    def flush(self): self.f.flush()\n" \
    "out = open(sys.argv[1], \"wb\")\n" \
    "archive = zipfile.ZipFile(Pipe(out) if sys.argv[2] == \"pipe\" else out, \"w\", zipfile.ZIP_DEFLATED)\n" \
    "for root, folders, files in os.walk(\".\"):\n    for name in files:\n        path = os.path.join(root, name)[2:]\n" \
    "        with archive.open(path, \"w\", force_zip64=True) as entry: entry.write(open(path, \"rb\").read())\n" \
    "archive.close()' \"$0\" " mode

constexpr const char* zip64ByPython = ZIP64_BY_PYTHON ("file");
constexpr const char* zip64ByPythonPiped = ZIP64_BY_PYTHON ("pipe");

/** A zip writer of this computer: `probe` succeeds where it can run, `command` packs the current
    folder into the file $0. */
struct WriterTool
{
    const char* what;
    const char* probe;
    const char* command;
    bool keepsUnixKinds = false;
    bool installedBySetUp = true;
};

/** `tree` packed by `writer` into a zip in `folder`, or nothing where the writer cannot run. The
    set-up installs all but Java's on Linux, where a missing one fails; elsewhere, and for Java's
    (macOS's /usr/bin/jar is a stub without a JDK), the output says which did not run. */
std::optional<juce::File> packedBy (const WriterTool& writer, const juce::File& tree, const juce::File& folder)
{
    if (runCommand ({ "/bin/sh", "-c", juce::String (writer.probe) + " > /dev/null 2>&1" }).first != 0)
    {
       #if JUCE_LINUX
        EXPECT_FALSE (writer.installedBySetUp) << writer.what << ": tools/setup.sh installs it, yet `" << writer.probe << "` fails";
       #endif
        std::cout << "[ NOT RUN  ] " << writer.what << ": `" << writer.probe << "` fails on this computer\n";
        return std::nullopt;
    }

    const auto zip = folder.getChildFile (juce::String (writer.what).replaceCharacter (' ', '-') + ".zip");
    const auto [status, output] = runCommand ({ "/bin/sh", "-c", "cd '" + tree.getFullPathName() + "' && " + writer.command,
                                                zip.getFullPathName() });
    EXPECT_EQ (status, 0) << writer.what << ": " << output;
    return status == 0 ? std::optional<juce::File> (zip) : std::nullopt;
}

TEST (ZipWriters, EveryCommonWriterIsRead)
{
    const WriterTool writers[] {
        { "libarchive", "command -v bsdtar", "bsdtar -c --format zip -f \"$0\" *", true, true },
        { "Info-ZIP zip", "command -v zip", "zip -qry \"$0\" *", true, true },
        { "Info-ZIP zip into a pipe (links followed)", "command -v zip", "zip -qr - * | cat > \"$0\"", false, true },
        { "7-Zip", "command -v 7z", "7z a -tzip -snl \"$0\" * > /dev/null", true, true },
        { "Python's zipfile", "python3 -c 'import zipfile'", "python3 -m zipfile -c \"$0\" *", false, true },
        { "Info-ZIP zip, Zip64 forced", "command -v zip", "zip -qry -fz \"$0\" *", true, true },
        { "Python's zipfile, Zip64 forced", "python3 -c 'import zipfile'", zip64ByPython, false, true },
        { "Python's zipfile into a pipe, Zip64 forced (64-bit descriptors)", "python3 -c 'import zipfile'", zip64ByPythonPiped, false, true },
        { "fastjar", "command -v fastjar", "fastjar -cMf \"$0\" *", false, true },
        { "Java's jar", "jar --version", "jar -cMf \"$0\" *", false, false },
    };

    TempFolder temp;
    const auto tree = temp / "tree";
    makeBundlesOnDisk (tree, "7.1.0");
    auto paths = pathsIn (temp.dir);

    for (const auto& writer : writers)
    {
        const auto packed = packedBy (writer, tree, temp.dir);

        if (! packed.has_value())
            continue;

        const auto& zip = *packed;
        juce::String reason;
        manager::UnpackControl control;
        control.explain = [&reason] (const juce::String& line) { reason = line; };
        const auto folder = temp / ("batch-" + zip.getFileNameWithoutExtension() + "/tarvo-verb");

        ASSERT_EQ (manager::unpack (paths, { "tarvo-verb", zip, {} }, folder, control), "") << writer.what << ": " << reason;

        for (const auto& name : { verb + ".component", verb + ".vst3" })
        {
            const auto contents = folder.getChildFile (name).getChildFile ("Contents");
            EXPECT_EQ (contents.getChildFile ("Versions/A/data").loadFileAsString(), "7.1.0") << writer.what;
            EXPECT_EQ (contents.getChildFile ("MacOS/binary").getSize(), 300000) << writer.what;
            EXPECT_EQ (contents.getChildFile ("Resources/r19.txt").loadFileAsString(), juce::String::repeatedString ("resource ", 19 * 40)) << writer.what;

            if (writer.keepsUnixKinds)
            {
                EXPECT_EQ (contents.getChildFile ("Versions/Current").getNativeLinkedTarget(), "A") << writer.what;
                EXPECT_EQ (::access (contents.getChildFile ("MacOS/binary").getFullPathName().toRawUTF8(), X_OK), 0) << writer.what;
            }
        }
    }
}

TEST (ZipWriters, MoreThan65535EntriesFromEveryWriterAreRead)
{
    const WriterTool writers[] {
        { "Info-ZIP zip", "command -v zip", "zip -qry \"$0\" *" },
        { "7-Zip", "command -v 7z", "7z a -tzip -snl \"$0\" * > /dev/null" },
        { "Python's zipfile", "python3 -c 'import zipfile'", "python3 -m zipfile -c \"$0\" *" },
    };
    constexpr int files = 66000;

    TempFolder temp;
    const auto tree = temp / "tree";
    makeBundlesOnDisk (tree, "7.2.0");
    const auto many = tree.getChildFile (verb + ".vst3/Contents/Resources/many");
    ASSERT_TRUE (many.createDirectory());

    for (int i = 0; i < files; ++i)
        ASSERT_TRUE (many.getChildFile (juce::String (i)).create());

    const auto paths = pathsIn (temp.dir);
    const auto bundles = manager::bundleNames (paths, *manager::findPlugin ("tarvo-verb"));

    for (const auto& writer : writers)
    {
        const auto packed = packedBy (writer, tree, temp.dir);

        if (! packed.has_value())
            continue;

        const auto contents = manager::readArchive (*packed);
        ASSERT_TRUE (contents.isValid()) << writer.what << ": " << contents.problem;
        EXPECT_GT (contents.entries.size(), (size_t) files) << writer.what;
        EXPECT_TRUE (manager::plannedTree (contents.entries, bundles).has_value()) << writer.what;
    }

    // One of them written out whole.
    const auto folder = temp / "batch/tarvo-verb";
    ASSERT_EQ (manager::unpack (paths, { "tarvo-verb", temp / "Info-ZIP-zip.zip", {} }, folder), "");
    EXPECT_TRUE (folder.getChildFile (juce::String (verb + ".vst3/Contents/Resources/many/") + juce::String (files - 1)).existsAsFile());
    EXPECT_EQ (folder.getChildFile (verb + ".vst3/Contents/Versions/A/data").loadFileAsString(), "7.2.0");
}

//==============================================================================
/** A name as the reason quotes it once it is past what a line shows. */
std::string cutShort (const std::string& name)
{
    return "'" + name.substr (0, 160) + "...' (" + std::to_string (name.size()) + " bytes)";
}

TEST (Reasons, TheFileModeSaysOnStandardErrorWhatWasWrongAndWhatToDo)
{
    const std::string downloadAgain = "; download the package again; should it be refused again, ask Brevaton Audio for a corrected one";
    const std::string askForAnother = "; this package cannot be installed as it is; ask Brevaton Audio for a corrected one";
    const std::string breaksLines = "' has a name with a control character, a line separator or a mark that reorders text" + askForAnother;

    const auto deep = vst3 + [] { std::string s; for (int i = 0; i < 64; ++i) s += "a/"; return s; }() + "f";
    const auto longName = vst3 + "Contents/" + std::string (256, 'x');
    const auto longPath = vst3 + [] { std::string s; for (int i = 0; i < 20; ++i) s += std::string (60, 'p') + "/"; return s; }() + "f";
    const auto deepest = vst3 + [] { std::string s; for (int i = 0; i < 32000; ++i) s += "a/"; return s; }() + "f";

    struct Case { const char* what; std::vector<Entry> entries; const char* code; std::string reason; };
    const Case cases[] {
        { "encrypted entry", plus ({ vst3 + "Contents/e", Entry::file, "abc", 0644, R"({"flags": 1})" }), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/e' is encrypted; this installer reads stored and deflated entries only" + downloadAgain },
        { "a bundle missing", bundle (verb + ".vst3"), "corrupt_download",
          "tarvo-verb: the package does not hold every bundle of the plug-in (Tarvo Verb.component, Tarvo Verb.vst3)" + askForAnother },
        { "a link out of its bundle", plus ({ vst3 + "Contents/l", Entry::link, "../../x" }), "corrupt_download",
          "tarvo-verb: the link 'Tarvo Verb.vst3/Contents/l' -> '../../x' leads out of its bundle" + askForAnother },
        { "wrong checksum", plus ({ vst3 + "Contents/c", Entry::file, "abc", 0644, R"({"wrong_crc": true})" }), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/c' does not match its checksum" + downloadAgain },

        // The bounds of a bundle, each said with its limit.
        { "66 levels deep", plus ({ deep }), "corrupt_download",
          "tarvo-verb: entry 17 '" + deep + "' lies 66 levels deep; a bundle may nest at most 64" + askForAnother },
        { "a name of 256 bytes", plus ({ longName }), "corrupt_download",
          "tarvo-verb: entry 17 " + cutShort (longName) + " has a name of 256 bytes; a name may have at most 255" + askForAnother },
        { "a path of 1,237 bytes", plus ({ longPath }), "corrupt_download",
          "tarvo-verb: entry 17 " + cutShort (longPath) + " has a path of 1,237 bytes; a path inside a bundle may have at most 1,024" + askForAnother },
        { "a name of 32,000 parts, 64 KB", plus ({ deepest }), "corrupt_download",
          "tarvo-verb: entry 17 " + cutShort (deepest) + " has a path of 64,017 bytes; a path inside a bundle may have at most 1,024" + askForAnother },

        // Two names a Mac's disk takes for one file, both named, spelled out.
        { "\xc3\xa9 and \xc3\x89", macPackage (verb) + std::vector<Entry> { { vst3 + "Contents/\xc3\xa9" }, { vst3 + "Contents/\xc3\x89" } },
          "corrupt_download", "tarvo-verb: entry 18 'Tarvo Verb.vst3/Contents/\xc3\x89' names 'Tarvo Verb.vst3/Contents/\\u{00C9}', which a Mac's "
          "disk takes for 'Tarvo Verb.vst3/Contents/\\u{00E9}' beside it" + askForAnother },
        { "\xcf\x83 and \xce\xa3 in a folder's name", macPackage (verb) + std::vector<Entry> { { vst3 + "Contents/\xcf\x83/a" }, { vst3 + "Contents/\xce\xa3/b" } },
          "corrupt_download", "tarvo-verb: entry 18 'Tarvo Verb.vst3/Contents/\xce\xa3/b' names 'Tarvo Verb.vst3/Contents/\\u{03A3}', which a Mac's "
          "disk takes for 'Tarvo Verb.vst3/Contents/\\u{03C3}' beside it" + askForAnother },
        { "k and the Kelvin sign", macPackage (verb) + std::vector<Entry> { { vst3 + "Contents/k" }, { vst3 + "Contents/\xe2\x84\xaa" } },
          "corrupt_download", "tarvo-verb: entry 18 'Tarvo Verb.vst3/Contents/\xe2\x84\xaa' names 'Tarvo Verb.vst3/Contents/\\u{212A}', which a Mac's "
          "disk takes for 'Tarvo Verb.vst3/Contents/k' beside it" + askForAnother },
        { "\xc3\xa9 composed and decomposed", macPackage (verb) + std::vector<Entry> { { vst3 + "Contents/\xc3\xa9" }, { vst3 + "Contents/e\xcc\x81" } },
          "corrupt_download", "tarvo-verb: entry 18 'Tarvo Verb.vst3/Contents/e\xcc\x81' names 'Tarvo Verb.vst3/Contents/e\\u{0301}', which a Mac's "
          "disk takes for 'Tarvo Verb.vst3/Contents/\\u{00E9}' beside it" + askForAnother },

        // What would break or reorder the line is refused, and quoted escaped.
        { "NEL (U+0085)", plus ({ vst3 + "Contents/a\xc2\x85" "b" }), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/a\\u{0085}b" + breaksLines },
        { "CSI (U+009B)", plus ({ vst3 + "Contents/\xc2\x9b" "31m" }), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/\\u{009B}31m" + breaksLines },
        { "line separator (U+2028)", plus ({ vst3 + "Contents/a\xe2\x80\xa8" "b" }), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/a\\u{2028}b" + breaksLines },
        { "paragraph separator (U+2029)", plus ({ vst3 + "Contents/a\xe2\x80\xa9" "b" }), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/a\\u{2029}b" + breaksLines },
        { "right-to-left override (U+202E)", plus ({ vst3 + "Contents/x\xe2\x80\xae" "fdp.exe" }), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/x\\u{202E}fdp.exe" + breaksLines },
        { "left-to-right isolate (U+2066)", plus ({ vst3 + "Contents/\xe2\x81\xa6" "x" }), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/\\u{2066}x" + breaksLines },
        { "a local header naming it with a bidirectional override", plus ({ vst3 + "Contents/x", Entry::file, "x", 0644,
                                                                               R"({"local_name": "Tarvo Verb.vst3/Contents/\u202ex"})" }),
          "corrupt_download", "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/x' has another name in its local header: "
          "'Tarvo Verb.vst3/Contents/\\u{202E}x'" + downloadAgain },
        { "a link target with a line separator", plus ({ vst3 + "Contents/l", Entry::link, "Versions/\xe2\x80\xa8" }), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/l' is a link whose target has a control character, a line separator "
          "or a mark that reorders text" + askForAnother },
        { "a quote in a refused name", plus ({ vst3 + "Contents/it's\xc2\x85" }), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/it\\'s\\u{0085}" + breaksLines },
    };

    TempFolder temp;
    std::vector<Fixture> fixtures;

    for (const auto& c : cases)
        fixtures.push_back ({ temp / ("package-" + juce::String (fixtures.size()) + ".zip"), c.entries });

    makeZips (fixtures);
    const auto errors = temp / "errors.txt";

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto [status, output] = runCommand ({ "/bin/sh", "-c", "exec \"$@\" 2> '" + errors.getFullPathName() + "'", "app",
                                                    "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                                    "HOME=" + (temp / "home").getFullPathName(), BREVATON_APP_PATH,
                                                    "--install-file", fixtures[i].zip.getFullPathName(), "tarvo-verb" });
        EXPECT_EQ (status, 1) << cases[i].what;
        EXPECT_TRUE (output.startsWith (cases[i].code)) << cases[i].what << ": " << output;
        EXPECT_EQ (errors.loadFileAsString(), juce::String::fromUTF8 (cases[i].reason.c_str()) + "\n") << cases[i].what;
    }

    // A page install has no standard error of its own to speak of: the same line goes to the log.
    struct Captured : juce::Logger
    {
        void logMessage (const juce::String& message) override { lines.add (message); }
        juce::StringArray lines;
    } log;

    juce::Logger::setCurrentLogger (&log);
    const auto code = manager::unpack (pathsIn (temp.dir), { "tarvo-verb", fixtures[0].zip, {} }, temp / "batch/tarvo-verb");
    juce::Logger::setCurrentLogger (nullptr);
    EXPECT_EQ (code, "corrupt_download");
    EXPECT_EQ (log.lines, juce::StringArray { juce::String::fromUTF8 (cases[0].reason.c_str()) });
}

//==============================================================================
/** An AppleDouble file as a Mac's archiver writes one beside a file (big-endian): the header,
    a Finder information entry that carries an attribute list with one attribute, an empty
    resource fork. `change` may break one field of it first. */
std::string appleDouble (const std::function<void (std::vector<juce::uint8>&)>& change = {})
{
    std::vector<juce::uint8> b;
    const auto put32 = [&b] (juce::uint32 v) { for (int s = 24; s >= 0; s -= 8) b.push_back ((juce::uint8) (v >> s)); };
    const auto put16 = [&b] (juce::uint16 v) { b.push_back ((juce::uint8) (v >> 8)); b.push_back ((juce::uint8) v); };
    const std::string name = "com.apple.quarantine", value = "0081;00000000;Safari;";
    const juce::uint32 total = 50 + 32 + 2 + 36 + 32 + (juce::uint32) value.size();

    put32 (0x00051607); put32 (0x00020000); b.resize (b.size() + 16); put16 (2);
    put32 (9); put32 (50); put32 (total - 50);
    put32 (2); put32 (total); put32 (0);
    b.resize (b.size() + 32 + 2);                                      // Finder information, padding
    put32 (0x41545452); put32 (0); put32 (total); put32 (152); put32 ((juce::uint32) value.size());
    put32 (0); put32 (0); put32 (0); put16 (0); put16 (1);             // one attribute
    put32 (152); put32 ((juce::uint32) value.size()); put16 (0); b.push_back ((juce::uint8) (name.size() + 1));
    b.insert (b.end(), name.begin(), name.end()); b.push_back (0);
    b.insert (b.end(), value.begin(), value.end());

    if (change)
        change (b);

    std::string hex;

    for (auto byte : b)
        hex += juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toStdString();

    return hex;
}

/** The file `path` of the plug-in's package and its AppleDouble companion beside it. */
Entry companionOf (const std::string& path, const std::string& hex)
{
    const auto slash = path.rfind ('/');
    return { path.substr (0, slash + 1) + "._" + path.substr (slash + 1), Entry::file, "", 0644, R"({"hex": ")" + hex + R"("})" };
}

TEST (AppleDouble, CompanionsAreCheckedAndNeverWrittenAsFiles)
{
    TempFolder temp;
    auto paths = pathsIn (temp.dir);

    // As a Mac's archiver writes a package without --sequesterRsrc: a companion beside each file.
    auto withCompanions = macPackage (verb, "6.0.0");

    for (const auto& entry : macPackage (verb, "6.0.0"))
        if (entry.kind == Entry::file)
            withCompanions.push_back (companionOf (entry.name, appleDouble()));

    const auto cut = [] (size_t at) { return [at] (std::vector<juce::uint8>& b) { b.resize (at); }; };
    const std::string askForAnother = "; this package cannot be installed as it is; ask Brevaton Audio for a corrected one";
    const std::string downloadAgain = "; download the package again; should it be refused again, ask Brevaton Audio for a corrected one";
    const auto plist = vst3 + "Contents/Info.plist";

    struct Case { const char* what; std::vector<Entry> entries; const char* code; std::string reason; };
    const Case cases[] {
        { "a companion with nothing beside it", plus (companionOf (vst3 + "Contents/gone", appleDouble())), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/._gone' is an AppleDouble companion of 'Tarvo Verb.vst3/Contents/gone', "
          "which the package does not hold" + askForAnother },
        { "a companion of a link", plus (companionOf (vst3 + "Contents/Versions/Current", appleDouble())), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/Versions/._Current' is an AppleDouble companion of the link "
          "'Tarvo Verb.vst3/Contents/Versions/Current'; a link's attributes are not kept" + askForAnother },
        { "another magic", plus (companionOf (plist, appleDouble ([] (auto& b) { b[3] = 0x00; }))), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/._Info.plist' is no AppleDouble file (its header is not 0x00051607, "
          "version 0x00020000)" + downloadAgain },
        { "another version", plus (companionOf (plist, appleDouble ([] (auto& b) { b[5] = 0x01; }))), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/._Info.plist' is no AppleDouble file (its header is not 0x00051607, "
          "version 0x00020000)" + downloadAgain },
        { "65535 entries", plus (companionOf (plist, appleDouble ([] (auto& b) { b[24] = b[25] = 0xff; }))), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/._Info.plist' lists 65535 entries, more than its size or 16 allow" + downloadAgain },
        { "an attribute's value past the end", plus (companionOf (plist, appleDouble (cut (160)))), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/._Info.plist' has an entry beyond its end" + downloadAgain },
        { "an attribute list of more than 256", plus (companionOf (plist, appleDouble ([] (auto& b) { b[118] = 0x10; }))), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/._Info.plist' lists 4097 attributes, more than 256" + downloadAgain },
        { "a folder named as a companion", plus ({ vst3 + "Contents/._Resources/", Entry::folder }), "corrupt_download",
          "tarvo-verb: entry 17 'Tarvo Verb.vst3/Contents/._Resources/' is named as an AppleDouble companion (._) but is not a file "
          "of at most 1,048,576 bytes" + askForAnother },
    };

    std::vector<Fixture> fixtures { { temp / "companions.zip", withCompanions } };

    for (const auto& c : cases)
        fixtures.push_back ({ temp / ("package-" + juce::String (fixtures.size()) + ".zip"), c.entries });

    makeZips (fixtures);

    struct Captured : juce::Logger
    {
        void logMessage (const juce::String& message) override { lines.add (message); }
        juce::StringArray lines;
    } log;

    juce::Logger::setCurrentLogger (&log);
    const auto installed = manager::installFile (paths, fixtures[0].zip, "tarvo-verb");
    juce::Logger::setCurrentLogger (nullptr);

    ASSERT_EQ (installed, "");
    EXPECT_EQ (paths.userVst3.getChildFile (vst3 + "Contents/Versions/A/data").loadFileAsString(), "6.0.0");

    for (const auto& folder : { paths.userComponents, paths.userVst3 })
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "._*", juce::File::findFilesAndDirectories,
                                                              juce::File::FollowSymlinks::no))
            ADD_FAILURE() << "written as a file: " << entry.getFile().getFullPathName();

   #if ! defined (__APPLE__)
    EXPECT_EQ (log.lines.joinIntoString ("\n"), juce::String ("tarvo-verb: 6 AppleDouble companions (._ files) were checked and not written: "
                                              "extended attributes are kept on a Mac only"));
   #endif

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        juce::String reason;
        manager::UnpackControl control;
        control.explain = [&reason] (const juce::String& line) { reason = line; };
        const auto folder = temp / ("batch-" + juce::String (i) + "/tarvo-verb");

        EXPECT_EQ (manager::unpack (paths, { "tarvo-verb", fixtures[i + 1].zip, {} }, folder, control), cases[i].code) << cases[i].what;
        EXPECT_EQ (reason, juce::String::fromUTF8 (cases[i].reason.c_str())) << cases[i].what;
        EXPECT_FALSE (folder.exists()) << cases[i].what;
    }
}

//==============================================================================
/** What was written is checked against the plan on disk; here the written tree is changed
    afterwards, the way something else could have changed it before the check. */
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
        { "a file's name in another letter case",
          [] (auto& b, auto&) { b.getChildFile (vst3 + "Contents/Info.plist").moveFileTo (b.getChildFile (vst3 + "Contents/INFO.plist")); }, false },
        { "a folder's name in another letter case",
          [] (auto& b, auto&) { b.getChildFile (vst3 + "Contents/MacOS").moveFileTo (b.getChildFile (vst3 + "Contents/macos")); }, false },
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
    const auto plan = manager::plannedTree (manager::readArchive (zip).entries, bundles);
    ASSERT_TRUE (plan.has_value());

    for (const auto& c : cases)
    {
        const auto folder = temp / (juce::String ("batch-") + c.what + "/tarvo-verb");
        const auto outside = temp / (juce::String ("outside-") + c.what);
        outside.createDirectory();
        ASSERT_EQ (manager::unpack (pathsIn (temp.dir), { "tarvo-verb", zip, {} }, folder), "");

        c.change (folder, outside);

        EXPECT_EQ (manager::holdsExactly (manager::OwnFolder::open (folder), *plan), c.passes) << c.what;
    }
}

TEST (ExtractedTree, FilesStrewnAcrossHundredsOfFoldersAreEachWrittenWhereTheyBelong)
{
    // More folders than any writer keeps open, three levels deep, each file's folder far from
    // the one before it in the archive; the same package with one more folder whose name a Mac's
    // disk takes for one planned thousands of entries before it.
    constexpr int folders = 600, files = 1800;
    const auto folderOf = [] (int file) { return "Contents/Resources/d" + std::to_string (file * 7919 % folders / 30) + "/e"
                                                 + std::to_string (file * 7919 % folders % 30) + "/"; };
    auto strewn = macPackage (verb);

    for (int i = 0; i < files; ++i)
        strewn.push_back ({ vst3 + folderOf (i) + "f" + std::to_string (i), Entry::file, "file " + std::to_string (i) });

    TempFolder temp;
    const std::vector<Fixture> fixtures { { temp / "strewn.zip", strewn },
                                          { temp / "clash.zip", strewn + std::vector<Entry> { { vst3 + "Contents/Resources/D0/e1/late" } } } };
    makeZips (fixtures);

    const auto paths = pathsIn (temp.dir);
    const auto folder = temp / "batch/tarvo-verb";
    juce::String reason;
    manager::UnpackControl control;
    control.explain = [&reason] (const juce::String& line) { reason = line; };

    ASSERT_EQ (manager::unpack (paths, { "tarvo-verb", fixtures[0].zip, {} }, folder, control), "") << reason;

    for (int i = 0; i < files; ++i)
        ASSERT_EQ (folder.getChildFile (vst3 + folderOf (i) + "f" + std::to_string (i)).loadFileAsString().toStdString(), "file " + std::to_string (i)) << i;

    EXPECT_EQ (manager::unpack (paths, { "tarvo-verb", fixtures[1].zip, {} }, temp / "batch-2/tarvo-verb", control), "corrupt_download");
    EXPECT_EQ (reason, "tarvo-verb: entry " + juce::String ((int) strewn.size() + 1) + " 'Tarvo Verb.vst3/Contents/Resources/D0/e1/late' "
                       "names 'Tarvo Verb.vst3/Contents/Resources/D0', which a Mac's disk takes for 'Tarvo Verb.vst3/Contents/Resources/d0' "
                       "beside it; this package cannot be installed as it is; ask Brevaton Audio for a corrected one");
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

TEST_F (SmallVolume, ADiskThatFillsWhileALargeFileIsWrittenEndsTheExtractionAndLeavesNothing)
{
    // Extracted without the check of room beforehand: the volume fills while the large file is
    // still being inflated, on another thread than its writes.
    const auto zip = temp / "package.zip";
    makeZip (zip, macPackage (verb) + std::vector<Entry> { { vst3 + "Contents/big", Entry::file, "", 0644, R"({"zeros": 67108864})" } });
    const auto contents = manager::readArchive (zip);
    const auto plan = manager::plannedTree (contents.entries, manager::bundleNames (pathsIn (temp.dir), *manager::findPlugin ("tarvo-verb")));
    ASSERT_TRUE (plan.has_value());

    for (const auto threads : { 1, 0 })
    {
        manager::ExtractControl control;
        control.threads = threads;
        const auto extracted = manager::extractTree (zip, contents, *plan, manager::OwnFolder::open (volume), "tarvo-verb", control);

        EXPECT_EQ (extracted.code, "install_failed") << threads;
        EXPECT_EQ (extracted.problem, juce::String ("could not write '" + vst3 + "Contents/big': No space left on device")) << threads;
        EXPECT_FALSE (volume.getChildFile ("tarvo-verb").exists()) << threads;
        EXPECT_EQ (volume.getBytesFreeOnVolume(), volume.getVolumeTotalSize()) << threads;
    }
}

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
        { "2 x 14 MiB fit the volume but not beside the room kept free", withFiles (R"({"zeros": 14680064})"), "no_space" },
        { "2 x 24 MiB do not fit", withFiles (R"({"zeros": 25165824})"), "no_space" },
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
