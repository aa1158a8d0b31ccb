#include "InstallSupport.h"
#include "ArchiveTree.h"
#include "Bundles.h"
#include "Catalogue.h"
#include "platform/Volumes.h"
#if JUCE_MAC
 #include <sys/mount.h>
#endif

using namespace testing_support;

namespace
{
const std::string verb = "Tarvo Verb";

// "Presets/Café Noir.preset" as the package spells it, precomposed (NFC), and as HFS+ gives it
// back, decomposed (NFD).
const std::string precomposed = "Presets/Caf\xc3\xa9 Noir.preset";
const std::string decomposed = "Presets/Cafe\xcc\x81 Noir.preset";

/** The plug-in's package with a preset whose name is not ASCII. */
std::vector<Entry> packageWithAccentedName()
{
    return macPackage (verb) + std::vector<Entry> { { verb + ".vst3/Contents/Resources/" + precomposed, Entry::file, "preset" } };
}

juce::String utf8 (const std::string& text) { return juce::String::fromUTF8 (text.c_str()); }
} // namespace

//==============================================================================
TEST (VolumeNames, ADecomposingVolumeMatchesCanonicalSpellingsOnly)
{
    struct Case { const char* what; std::string a, b; bool sameWhenDecomposed; };
    const Case cases[] {
        { "é precomposed and decomposed", precomposed, decomposed, true },
        { "Å and the angstrom sign", "\xc3\x85", "\xe2\x84\xab", true },
        { "a Hangul syllable and its jamo", "\xed\x95\x9c", "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", true },
        { "ASCII", "Tarvo Verb.vst3", "Tarvo Verb.vst3", true },
        { "é and e", "Caf\xc3\xa9", "Cafe", false },
        { "letter case is not folded here", "\xc3\x89", "\xc3\xa9", false },
        { "a ligature is no canonical spelling of its letters", "\xef\xac\x81", "fi", false },
    };

    for (const auto& c : cases)
    {
        const auto a = utf8 (c.a), b = utf8 (c.b);
        EXPECT_EQ (manager::asGivenBack (manager::NameForm::decomposed, a) == manager::asGivenBack (manager::NameForm::decomposed, b),
                   c.sameWhenDecomposed) << c.what;
        EXPECT_EQ (manager::asGivenBack (manager::NameForm::asWritten, a) == manager::asGivenBack (manager::NameForm::asWritten, b),
                   c.a == c.b) << c.what << ", as written";
    }
}

/** A volume that keeps names as written (this machine's) checks them byte for byte, as before:
    the package's precomposed name passes, and on Linux the same name respelled on disk does not. */
TEST (VolumeNames, AVolumeThatKeepsNamesComparesThemExactly)
{
    TempFolder temp;
    const auto zip = temp / "package.zip";
    makeZip (zip, packageWithAccentedName());
    const auto paths = pathsIn (temp.dir);
    const auto plan = manager::plannedTree (manager::readArchive (zip).entries,
                                            manager::bundleNames (paths, *manager::findPlugin ("tarvo-verb")));
    ASSERT_TRUE (plan.has_value());

    const auto folder = temp / "batch/tarvo-verb";
    ASSERT_EQ (manager::nameFormOf (temp.dir), manager::NameForm::asWritten)
        << "the test folder lies on a volume that decomposes names; set TMPDIR to another";
    ASSERT_EQ (manager::unpack (paths, { "tarvo-verb", zip, {} }, folder), "");
    EXPECT_TRUE (manager::holdsExactly (manager::OwnFolder::open (folder), *plan));

   #if JUCE_LINUX
    // ext4 and tmpfs hold both spellings as two names; APFS takes either for the one it has.
    const auto resources = folder.getChildFile (verb + ".vst3/Contents/Resources");
    ASSERT_TRUE (resources.getChildFile (utf8 (precomposed)).moveFileTo (resources.getChildFile (utf8 (decomposed))));
    EXPECT_FALSE (manager::holdsExactly (manager::OwnFolder::open (folder), *plan));
   #endif
}

//==============================================================================
TEST (FreeSpace, AFolderNotYetMadeIsAskedThroughItsNearestFolder)
{
    TempFolder temp;
    const auto notYet = temp / "not/yet/made";
    const auto free = manager::bytesFreeFor (notYet);

    EXPECT_GT (free, 0);
    EXPECT_EQ (manager::nearestExistingFolder (notYet), temp.dir);

   #if JUCE_LINUX
    // What df reports just before and just after: a shared disk moves meanwhile, so ours must lie
    // between the two readings, give or take a little.
    const auto dfFree = [&temp]
    {
        juce::ChildProcess df;
        if (! df.start (juce::StringArray { "df", "-B1", "--output=avail", temp.dir.getFullPathName() }))
            return (juce::int64) -1;
        const auto lines = juce::StringArray::fromLines (df.readAllProcessOutput().trim());
        return lines[lines.size() - 1].trim().getLargeIntValue();
    };
    const auto before = dfFree();
    const auto ours = manager::bytesFreeFor (notYet);
    const auto after = dfFree();
    ASSERT_GE (before, 0);
    ASSERT_GE (after, 0);
    const juce::int64 slack = 16 * 1024 * 1024;
    EXPECT_GE (ours, std::min (before, after) - slack) << before << " / " << after;
    EXPECT_LE (ours, std::max (before, after) + slack) << before << " / " << after;
   #endif
}

#if JUCE_MAC
//==============================================================================
namespace
{
juce::String run (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command))
        return "could not start " + command[0];

    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return process.getExitCode() == 0 ? juce::String() : output;
}

/** A small HFS+ disk image, attached without Finder seeing it; detached at the end. */
struct HfsVolume
{
    explicit HfsVolume (const TempFolder& temp)
        : image (temp / "hfs.dmg"), mountPoint (temp / "hfs")
    {
        mountPoint.createDirectory();
        problem = run ({ "/usr/bin/hdiutil", "create", "-quiet", "-size", "16m", "-fs", "HFS+", "-volname", "BrevatonTest",
                         image.getFullPathName() });

        if (problem.isEmpty())
            problem = run ({ "/usr/bin/hdiutil", "attach", "-quiet", "-nobrowse", "-mountpoint", mountPoint.getFullPathName(),
                             image.getFullPathName() });
    }

    ~HfsVolume()
    {
        if (problem.isEmpty())
            run ({ "/usr/bin/hdiutil", "detach", "-quiet", "-force", mountPoint.getFullPathName() });
    }

    juce::File image, mountPoint;
    juce::String problem;
};
} // namespace

/** HFS+ gives names back decomposed: the package's precomposed name still passes the check of
    what was written. */
TEST (VolumeNamesMac, AnHfsPlusVolumeGivesNamesBackDecomposedAndThePackagePasses)
{
    TempFolder temp;
    const HfsVolume volume (temp);
    ASSERT_TRUE (volume.problem.isEmpty()) << "hdiutil could not make the HFS+ volume: " << volume.problem;

    EXPECT_EQ (manager::nameFormOf (volume.mountPoint), manager::NameForm::decomposed);
    EXPECT_EQ (manager::nameFormOf (temp.dir), manager::NameForm::asWritten) << "the test folder is expected on APFS";

    const auto zip = temp / "package.zip";
    makeZip (zip, packageWithAccentedName());
    const auto folder = volume.mountPoint.getChildFile ("batch/tarvo-verb");
    EXPECT_EQ (manager::unpack (pathsIn (temp.dir), { "tarvo-verb", zip, {} }, folder), "");

    const auto written = folder.getChildFile (verb + ".vst3/Contents/Resources/Presets").findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (written.size(), 1);
    EXPECT_EQ (written[0].getFileName().toStdString(), decomposed.substr (decomposed.find ('/') + 1))
        << "the volume gave the name back as written, so this test proves nothing";
}

/** On APFS the capacity for important use counts purgeable space, which statfs leaves out, so
    it is never less than what statfs reports. */
TEST (FreeSpaceMac, TheCapacityForImportantUseIsNoLessThanStatfs)
{
    TempFolder temp;
    struct statfs volume {};
    ASSERT_EQ (::statfs (temp.dir.getFullPathName().toRawUTF8(), &volume), 0);
    const auto statfsFree = (juce::int64) volume.f_bavail * (juce::int64) volume.f_bsize;

    EXPECT_GE (manager::bytesFreeFor (temp.dir), statfsFree - (juce::int64 (64) << 20));
    EXPECT_LE (manager::bytesFreeFor (temp.dir), (juce::int64) volume.f_blocks * (juce::int64) volume.f_bsize);
}
#endif
