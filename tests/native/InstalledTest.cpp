/*
 * Checks how versions are compared, how one bundle's version is read, and what the scan of a whole
 * computer reports. Each test that needs bundles builds them on disk inside a TempComputer, runs
 * the function under its platform's rules and compares text. plist and versionPlist supply the
 * record, makeBundle puts it in place, and scan flattens the answer into one string, so that ids,
 * versions and order are checked together. A record that can't be used gives "" for a single
 * bundle, but the scan still reports that bundle, as version "0".
 */
#include "Installed.h"
#include "Support.h"
#include <sys/resource.h>
#include <sys/stat.h>

using namespace manager;
using testing_support::TempComputer;

namespace
{
// dictBody goes in as it is, without escaping, so a test can pass repeated keys, odd tags or a key
// without a value. The CFBundleName pair ahead of it means that the wanted key is not the first
// one in the dict.
juce::String plist (const juce::String& dictBody)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleName</key>\n  <string>Plug-in</string>\n"
           + dictBody + "\n</dict>\n</plist>\n";
}

// The version is neither trimmed nor escaped here, so blanks and line ends around it reach the
// reader under test.
juce::String versionPlist (const juce::String& version)
{
    return plist ("  <key>CFBundleShortVersionString</key>\n  <string>" + version + "</string>");
}

// A bundle folder; `infoPlist` empty means a bundle without one.
juce::File makeBundle (const juce::File& folder, const juce::String& name, const juce::String& infoPlist)
{
    const auto bundle = folder.getChildFile (name);
    // Contents is made even without a record: several tests then put a link or a pipe at
    // Contents/Info.plist, which needs its parent folder.
    bundle.getChildFile ("Contents").createDirectory();

    if (infoPlist.isNotEmpty())
        bundle.getChildFile ("Contents/Info.plist").replaceWithText (infoPlist);

    return bundle;
}

// The second argument asks JUCE for everything on one line, which is why the expected strings
// below have ", " and ": " but no line breaks.
juce::String scan (const Paths& paths)
{
    return juce::JSON::toString (installedVersions (paths), true);
}
} // namespace

// Parts are compared as numbers, so "1.10" beats "1.9" because 10 > 9. A missing or empty part
// counts as 0, which makes "1.2" equal "1.2.0" and "1..2" equal "1.0.2". A part counts only by the
// number it starts with: "0-beta" is 0 and "b3" is 0. A sign and leading blanks are accepted, and
// a number too long for an integer must still come out greater than 1.
TEST (VersionCompare, PartByPart)
{
    struct Case { const char* a; const char* b; int sign; };
    const Case cases[] {
        { "1.10", "1.9", 1 },
        { "2", "10", -1 },
        { "1.2", "1.2.0", 0 },
        { "1.2.0-beta", "1.2.0", 0 },
        { "1.2.3", "1.2.4", -1 },
        { "b3", "0", 0 },
        { "1.b3", "1.0", 0 },
        { "1..2", "1.0.2", 0 },
        { "1.2.", "1.2", 0 },
        { "", "0.0", 0 },
        { "", "0.0.1", -1 },
        { " 3", "3", 0 },
        { "-1", "0", -1 },
        { "+2", "2", 0 },
        { "99999999999999999999999", "1", 1 },
    };

    for (const auto& c : cases)
    {
        // Only the sign is compared, so compareVersions may return a value of any size: -5 becomes
        // 0 - 1 = -1.
        const auto sign = [] (int x) { return (x > 0) - (x < 0); };
        EXPECT_EQ (sign (compareVersions (c.a, c.b)), c.sign) << c.a << " vs " << c.b;
        // Swapping the arguments must turn the sign round, or the choice of the lowest version
        // would depend on the order of the candidates.
        EXPECT_EQ (sign (compareVersions (c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
    }
}

// The version is the trimmed text of the element that follows the first matching key in the first
// dict. The key is trimmed too but must match in letter case, while tag names need not: DICT, KEY
// and STRING work. Whatever can't be parsed, or lacks the key or its value, gives "" and not an
// error.
TEST (BundleVersion, InfoPlistRules)
{
    TempComputer computer;
    const auto folder = computer.root;

    struct Case { const char* what; juce::String infoPlist; const char* version; };
    const Case cases[] {
        { "plain", versionPlist ("1.2.3"), "1.2.3" },
        { "blanks and line ends trimmed", versionPlist ("\n   1.4.0 \t\n"), "1.4.0" },
        { "key without the version", plist ("  <key>CFBundleVersion</key>\n  <string>77</string>"), "" },
        { "key in other letter case", plist ("  <key>cfbundleshortversionstring</key><string>1</string>"), "" },
        { "key is the last element", plist ("  <key>CFBundleShortVersionString</key>"), "" },
        { "value of any tag", plist ("  <key> CFBundleShortVersionString </key><integer>5</integer>"), "5" },
        { "first key wins", plist ("<key>CFBundleShortVersionString</key><string>1</string>"
                                   "<key>CFBundleShortVersionString</key><string>2</string>"), "1" },
        { "tags in capitals", "<plist><DICT><KEY>CFBundleShortVersionString</KEY><STRING>3.1</STRING></DICT></plist>", "3.1" },
        { "root tag not tested", "<anything><dict><key>CFBundleShortVersionString</key><string>4</string></dict></anything>", "4" },
        { "only the first dict", "<plist><dict/><dict><key>CFBundleShortVersionString</key><string>4</string></dict></plist>", "" },
        { "no dict", "<plist><array/></plist>", "" },
        { "not well formed", "<plist><dict><key>CFBundleShortVersionString</key><string>1", "" },
        { "binary property list", juce::String ("bplist00") + juce::String::charToString (0xd1) + "garbage", "" },
    };

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        // The index gives each case a bundle of its own, so none can pass on a record that an
        // earlier case wrote.
        const auto bundle = makeBundle (folder, "B" + juce::String (i) + ".component", cases[i].infoPlist);
        EXPECT_EQ (bundleVersion (bundle, Paths::mac), cases[i].version) << cases[i].what;
    }

    EXPECT_EQ (bundleVersion (makeBundle (folder, "NoPlist.component", {}), Paths::mac), "");
}

// The same version can be found in all five records, but the last three break the rules of XML
// after the root element has closed. The reader therefore has to check the text up to its end and
// not stop at the version. Blanks, comments and instructions are allowed there.
TEST (BundleVersion, TextAfterTheRootElementIsMalformed)
{
    TempComputer computer;
    const auto body = "<plist><dict><key>CFBundleShortVersionString</key><string>1.5</string></dict></plist>";

    struct Case { const char* what; juce::String infoPlist; const char* version; };
    const Case cases[] {
        { "blanks, a comment and an instruction after it", juce::String (body) + "\n<!-- end -->\n<?done?>\n", "1.5" },
        { "a document type with an internal subset", "<!DOCTYPE plist [ <!ENTITY e \"x\"> ]>" + juce::String (body), "1.5" },
        { "text after it", juce::String (body) + "trailing", "" },
        { "a second root after it", juce::String (body) + "<plist/>", "" },
        { "an unclosed comment after it", juce::String (body) + "<!-- open", "" },
    };

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto bundle = makeBundle (computer.root, "T" + juce::String (i) + ".component", cases[i].infoPlist);
        EXPECT_EQ (bundleVersion (bundle, Paths::mac), cases[i].version) << cases[i].what;
    }
}

/** The largest resident size this process has had so far. */
juce::int64 peakMemory()
{
    // ru_maxrss counts in units of 1024 bytes on Linux, hence the factor; the cast comes first so
    // that the product is computed in 64 bits. The value is a high-water mark that never falls, so
    // a difference between two calls shows only growth beyond the earlier peak.
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return (juce::int64) usage.ru_maxrss * 1024;
}

// Size and file type have to be settled before any content is read. These records would otherwise
// exhaust memory, never end or block the test.
TEST (BundleVersion, OnlySmallRegularFilesAreRead)
{
    TempComputer computer;
    // Taken before the bundles are made, so building them counts as well. The bound at the end is
    // 48 << 20 = 50,331,648 bytes, about half of what holding the 100,000,000 line ends would
    // take.
    const auto memoryBefore = peakMemory();

    // A well-formed record, then 100 MB of line ends: whole, it would be read as 1.0.
    const auto huge = makeBundle (computer.root, "Huge.component", versionPlist ("1.0"));
    {
        // FileOutputStream opens an existing file at its end, so the line ends follow the record
        // instead of replacing it. The inner block closes the stream, and so flushes it, before
        // bundleVersion looks at the file.
        juce::FileOutputStream out (huge.getChildFile ("Contents/Info.plist"));
        ASSERT_TRUE (out.setPosition (out.getPosition()) && out.writeRepeatedByte ('\n', 100 * 1000 * 1000));
    }

    const auto deviceLink = makeBundle (computer.root, "Zero.component", {});
    // createSymbolicLink is called on the target and takes the link to create. Here Info.plist
    // becomes a link to a device that supplies zero bytes without end.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (deviceLink.getChildFile ("Contents/Info.plist"), true));

    const auto fifo = makeBundle (computer.root, "Fifo.component", {});
    // Plainly opening a pipe for reading waits until somebody opens it for writing, and nobody
    // does here. A type check made only after such an open would hang.
    ASSERT_EQ (::mkfifo (fifo.getChildFile ("Contents/Info.plist").getFullPathName().toRawUTF8(), 0644), 0);

    // Even a link to a good record elsewhere: the record is the bundle's own file.
    const auto elsewhere = makeBundle (computer.root, "Elsewhere.component", versionPlist ("2.0"));
    const auto linked = makeBundle (computer.root, "Linked.component", {});
    ASSERT_TRUE (elsewhere.getChildFile ("Contents/Info.plist").createSymbolicLink (linked.getChildFile ("Contents/Info.plist"), true));

    const auto windowsZero = computer.root.getChildFile ("Zero.vst3");
    windowsZero.getChildFile ("Contents/Resources").createDirectory();
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (windowsZero.getChildFile ("Contents/Resources/moduleinfo.json"), true));

    const auto windowsLarge = computer.root.getChildFile ("Large.vst3");
    windowsLarge.getChildFile ("Contents/Resources").createDirectory();
    // The version stands at the very start and 2 << 20 = 2,097,152 blanks follow. Expecting ""
    // shows that a file over the limit is refused as a whole, not read up to the limit and
    // searched.
    ASSERT_TRUE (windowsLarge.getChildFile ("Contents/Resources/moduleinfo.json")
                     .replaceWithText ("{ \"Version\": \"2.0.1\" }" + juce::String::repeatedString (" ", 2 << 20)));

    EXPECT_EQ (bundleVersion (huge, Paths::mac), "");
    EXPECT_EQ (bundleVersion (deviceLink, Paths::mac), "");
    EXPECT_EQ (bundleVersion (fifo, Paths::mac), "");
    EXPECT_EQ (bundleVersion (linked, Paths::mac), "");
    // The counterpart to the linked bundle: the same record is read where it is a regular file, so
    // the "" above comes from the link alone.
    EXPECT_EQ (bundleVersion (elsewhere, Paths::mac), "2.0");
    EXPECT_EQ (bundleVersion (windowsZero, Paths::windows), "");
    EXPECT_EQ (bundleVersion (windowsLarge, Paths::windows), "");

    // Each was given up after at most a mebibyte or so; reading the large one whole takes 100 MB.
    EXPECT_LT (peakMemory() - memoryBefore, 48 << 20);
}

TEST (BundleVersion, ARecordNestedTooDeeplyIsNoRecord)
{
    TempComputer computer;

    // Each level is a recursion of the parser: this deep, it would run off the thread's stack.
    const auto depth = 100000;
    // The version comes before the nesting, so "" means that the whole record is refused, not just
    // the part after it. 100,000 pairs of 3 + 4 characters make about 700,000, less than the
    // mebibyte mentioned in the test above, so depth and not size decides.
    const auto deep = makeBundle (computer.root, "Deep.component",
                                  plist ("  <key>CFBundleShortVersionString</key>\n  <string>1.0</string>\n"
                                         + juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth)));
    // 32 levels inside plist and dict make 34 in all, which must still be accepted.
    const auto fine = makeBundle (computer.root, "Fine.component",
                                  plist ("  <key>CFBundleShortVersionString</key>\n  <string>1.0</string>\n"
                                         + juce::String::repeatedString ("<a>", 32) + juce::String::repeatedString ("</a>", 32)));

    EXPECT_EQ (bundleVersion (deep, Paths::mac), "");
    EXPECT_EQ (bundleVersion (fine, Paths::mac), "1.0");
}

// The folder alone makes the plug-in installed. The record decides only the version, and the ""
// for an unreadable one turns into "0".
TEST (Scan, ABundleWhoseRecordIsADeviceIsInstalledInVersionZero)
{
    TempComputer computer;
    const auto bundle = makeBundle (computer.paths.userVst3, "Tarvo Verb.vst3", {});
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (bundle.getChildFile ("Contents/Info.plist"), true));

    EXPECT_EQ (scan (computer.paths), "{\"tarvo-verb\": \"0\"}");
}

// With the Windows rules the version comes from Contents/Resources/moduleinfo.json. Blanks may
// stand before the colon and are trimmed from the value, so " 2.0.1 " gives "2.0.1". A value
// without its closing quote is not taken in part.
TEST (BundleVersion, ModuleInfoTextSearch)
{
    TempComputer computer;

    struct Case { const char* what; const char* json; const char* version; };
    const Case cases[] {
        { "blanks around", "{\n  \"Name\": \"Tarvo Verb\",\n  \"Version\" : \" 2.0.1 \",\n  \"SDK\": \"3.7\"\n}", "2.0.1" },
        { "no member", "{ \"Name\": \"Tarvo Verb\" }", "" },
        { "no closing quote", "{ \"Version\": \"2.0", "" },
        { "no colon", "{ \"Version\" }", "" },
    };

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto bundle = computer.root.getChildFile ("W" + juce::String (i) + ".vst3");
        bundle.getChildFile ("Contents/Resources").createDirectory();
        bundle.getChildFile ("Contents/Resources/moduleinfo.json").replaceWithText (cases[i].json);
        EXPECT_EQ (bundleVersion (bundle, Paths::windows), cases[i].version) << cases[i].what;
    }

    // A bundle folder that doesn't exist gives the same "" as one without a version.
    EXPECT_EQ (bundleVersion (computer.root.getChildFile ("Missing.vst3"), Paths::windows), "");
}

TEST (Scan, NothingInstalledIsTheEmptyRecord)
{
    TempComputer computer;
    EXPECT_EQ (scan (computer.paths), "{}");

    // Folders that exist but hold nothing must give the same answer as before they were made.
    computer.paths.userComponents.createDirectory();
    computer.paths.systemVst3.createDirectory();
    EXPECT_EQ (scan (computer.paths), "{}");
}

TEST (Scan, LowestVersionAcrossTheFourPlaces)
{
    TempComputer computer;
    const auto& p = computer.paths;

    // The four versions rank 1.2.9 < 1.2.10 < 1.3.0 < 1.10, so 1.2.9 is reported, from the last
    // place looked at. Compared as text, "1.10" would have been the lowest.
    makeBundle (p.userComponents, "Brevaton Master.component", versionPlist ("1.3.0"));
    makeBundle (p.systemComponents, "Brevaton Master.component", versionPlist ("1.10"));
    makeBundle (p.userVst3, "Brevaton Master.vst3", versionPlist ("1.2.10"));
    makeBundle (p.systemVst3, "Brevaton Master.vst3", versionPlist ("1.2.9"));

    makeBundle (p.userComponents, "Tarvo Verb.component", versionPlist ("1.3.0"));
    makeBundle (p.systemVst3, "Tarvo Verb.vst3", versionPlist ("1.2.9"));

    // Equal versions: the first candidate's own text is kept.
    makeBundle (p.userComponents, "Tarvo Comp.component", versionPlist ("1.3"));
    makeBundle (p.userVst3, "Tarvo Comp.vst3", versionPlist ("1.3.0"));
    // Here the longer text is the one kept, so it is the order of the places that decides between
    // equals, not the length: components come before VST3.
    makeBundle (p.systemComponents, "Tarvo Delay.component", versionPlist ("2.0.0"));
    makeBundle (p.systemVst3, "Tarvo Delay.vst3", versionPlist ("2"));

    // An unreadable bundle counts as "0", which is then the lowest.
    makeBundle (p.userComponents, "Yoln Rack.component", versionPlist ("1.0"));
    makeBundle (p.systemVst3, "Yoln Rack.vst3", {});

    EXPECT_EQ (scan (p), "{\"brevaton-master\": \"1.2.9\", \"tarvo-comp\": \"1.3\", \"tarvo-delay\": \"2.0.0\", "
                         "\"tarvo-verb\": \"1.2.9\", \"yoln-rack\": \"0\"}");
}

TEST (Scan, WhatCountsAsPresent)
{
    TempComputer computer;
    const auto& p = computer.paths;

    // A plain file of a bundle's name is no bundle.
    p.userComponents.createDirectory();
    p.userComponents.getChildFile ("Brevaton Strip.component").replaceWithText (versionPlist ("1.0"));

    // A bundle without Info.plist, or with one lacking the key, is installed in version "0".
    makeBundle (p.userVst3, "Brevaton DynEQ.vst3", {});
    makeBundle (p.userVst3, "Tarvo Vocal.vst3", plist ("<key>CFBundleVersion</key><string>9</string>"));

    // A symbolic link to a bundle folder counts.
    p.systemComponents.createDirectory();
    // The real folder has neither a catalogue name nor an extension. The link's name gives the id,
    // and the record is read through the link. This differs from a link in place of Info.plist
    // itself, which is refused.
    const auto real = makeBundle (computer.root, "elsewhere", versionPlist ("3.2.1"));
    ASSERT_TRUE (real.createSymbolicLink (p.systemComponents.getChildFile ("Brevaton Comp.component"), true));

    // Names that are not the catalogue's are never reported.
    makeBundle (p.userComponents, "Brevaton Other.component", versionPlist ("1.0"));

    EXPECT_EQ (scan (p), "{\"brevaton-comp\": \"3.2.1\", \"brevaton-dyneq\": \"0\", \"tarvo-vocal\": \"0\"}");
}

TEST (Scan, AnswerInAscendingIdOrder)
{
    TempComputer computer;
    const auto& p = computer.paths;

    // The bundles are made out of order, so the sorted answer can't come from the order of
    // creation.
    for (const auto* name : { "Yoln Rack", "Tarvo Delay", "Brevaton Master", "Brevaton Comp", "Tarvo Comp" })
        makeBundle (p.userVst3, juce::String (name) + ".vst3", versionPlist ("1"));

    EXPECT_EQ (scan (p), "{\"brevaton-comp\": \"1\", \"brevaton-master\": \"1\", \"tarvo-comp\": \"1\", "
                         "\"tarvo-delay\": \"1\", \"yoln-rack\": \"1\"}");
}

TEST (Scan, WindowsLooksOnlyInTheSystemVst3Folder)
{
    TempComputer computer;
    // A copy, where the other tests hold a reference, because the platform is switched while the
    // same folders are kept.
    auto p = computer.paths;
    p.platform = Paths::windows;

    makeBundle (p.userComponents, "Tarvo Verb.component", versionPlist ("1.0"));
    makeBundle (p.userVst3, "Tarvo Verb.vst3", versionPlist ("1.0"));

    const auto rack = makeBundle (p.systemVst3, "Yoln Rack.vst3", {});
    rack.getChildFile ("Contents/Resources").createDirectory();
    rack.getChildFile ("Contents/Resources/moduleinfo.json").replaceWithText ("{ \"Version\": \" 2.0.1 \" }");

    EXPECT_EQ (scan (p), "{\"yoln-rack\": \"2.0.1\"}");

    // The same system VST3 bundle is found on mac too, read there from Info.plist.
    p.platform = Paths::mac;
    // The bundle now carries both records with different versions, so the answer tells which was
    // read: 2.0.1 from moduleinfo.json on Windows, 2.0.0 from Info.plist on mac. The user folders
    // count again as well, which brings tarvo-verb back.
    rack.getChildFile ("Contents/Info.plist").replaceWithText (versionPlist ("2.0.0"));
    EXPECT_EQ (scan (p), "{\"tarvo-verb\": \"1.0\", \"yoln-rack\": \"2.0.0\"}");
}
