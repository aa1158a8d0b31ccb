// The records of paused downloads, read back as the outside input they are: each kind of bad one
// dropped with one line, a good one kept with its part, and a discard taking only its own files.
#include "InstallSupport.h"
#include "Paused.h"
#include "Records.h"
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace
{
// "ab" taken 32 times gives 64 hex digits, the length of a SHA-256 in text. It is lower-case, so
// the upper-case case below also shows that the digest is read back in lower case.
const juce::String digest = juce::String::repeatedString ("ab", 32);

// Collects what is logged in the order it comes, so that a test can count the lines and read their
// wording. The current logger is a bare global pointer that owns nothing, so an object of this
// type has to be unset before it goes out of scope.
struct Captured : juce::Logger
{
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

// The members are initialised from top to bottom: `paths` needs `temp` and `downloads` needs
// `paths`, so their order matters. GoogleTest builds a new fixture for each test, but the cases of
// the table below share one.
struct PausedTest : ::testing::Test
{
    TempFolder temp;
    manager::Paths paths = pathsIn (temp.dir);
    juce::File downloads = paths.support.getChildFile ("downloads");

    /** A part of `kept` bytes of a 1000-byte answer, with the sidecar a cut download leaves. */
    void keepPart (const juce::String& package, int kept = 400, const juce::String& claim = digest)
    {
        // `write` does not make the folder, so a case calls this helper first or makes the folder
        // itself.
        downloads.createDirectory();
        // A failed ASSERT returns from this helper only; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE (downloads.getChildFile (package + ".part").replaceWithText (juce::String::repeatedString ("x", kept)));
        // The length stays 1000 whatever `kept` is: 400 bytes make a part that can go on, 1000
        // bytes one that is already whole. The quotes around v1 belong to the validator's value.
        const auto sidecar = manager::object ({ { "validator", "\"v1\"" }, { "claim", claim }, { "length", 1000 } });
        ASSERT_TRUE (downloads.getChildFile (package + ".part.resume").replaceWithText (juce::JSON::toString (sidecar)));
    }

    // The fields are taken as var so that a case can give one the wrong type, such as the number 3
    // for a version or the text "1000" for a size.
    static juce::String record (const juce::var& plugin, const juce::var& version, const juce::var& sha256, const juce::var& size)
    {
        return juce::JSON::toString (manager::object ({ { "plugin", plugin }, { "version", version },
                                                        { "sha256", sha256 }, { "size", size } }));
    }

    void write (const juce::String& name, const juce::String& text)
    {
        ASSERT_TRUE (downloads.getChildFile (name).replaceWithText (text));
    }
};
} // namespace

// Each case lays out the folder, reads the records once, then compares the result, the log and the
// folder's tree with what its reason calls for.
TEST_F (PausedTest, ABadRecordIsDroppedWithOneLineAndItsPartIsLeftToTheUsualRules)
{
    const auto good = record ("tarvo-verb", "3.1.0", digest, 1000);
    // The name is built from the record's own fields: plug-in, hyphen, version, then
    // ".zip.paused". The part beside it has the same stem with ".zip.part", which is how the two
    // belong together.
    const juce::String name = "tarvo-verb-3.1.0.zip.paused";

    struct Case
    {
        const char* what;
        // Lays out the folder for one case. An ASSERT that fails inside it leaves the lambda, not
        // the loop.
        std::function<void (PausedTest&)> make;
        const char* reason;   // nullptr: a good one, kept
    };

    // A case keeps 400 of 1000 bytes unless its part is what is wrong, so the reason comes from
    // the record. The spaces after the long record leave it valid JSON, so only its length counts
    // against it. In the nested one, "1000" occurs only as the size, which becomes [[1000]]. The
    // version 3 given as a number has a file name that agrees with it, tarvo-verb-3.zip.paused, so
    // only its type is wrong.
    const std::vector<Case> cases {
        { "a good record", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write (name, good); }, nullptr },
        { "upper-case digest", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write (name, record ("tarvo-verb", "3.1.0", digest.toUpperCase(), 1000)); }, nullptr },
        { "a link to a good record", [&] (PausedTest& t)
          {
              t.keepPart ("tarvo-verb-3.1.0.zip");
              t.write ("elsewhere", good);
              // The target is relative and so is looked up in the link's own folder, where
              // "elsewhere" holds a good record. Only being a link can get it refused, and
              // "elsewhere" must still be there afterwards.
              ASSERT_EQ (symlink ("elsewhere", t.downloads.getChildFile (name).getFullPathName().toRawUTF8()), 0);
          }, "not a small regular file" },
        { "a FIFO", [&] (PausedTest& t)
          {
              t.keepPart ("tarvo-verb-3.1.0.zip");
              // Opening a FIFO to read normally blocks until somebody writes, so a reader that
              // opened it like a plain file would hang here instead of failing.
              ASSERT_EQ (mkfifo (t.downloads.getChildFile (name).getFullPathName().toRawUTF8(), 0600), 0);
          }, "not a small regular file" },
        { "too long", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write (name, good + juce::String::repeatedString (" ", 5000)); }, "not a small regular file" },
        { "not JSON", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write (name, "{ plugin"); }, "not a record" },
        { "nested deeper than a record", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write (name, record ("tarvo-verb", "3.1.0", digest, 1000).replace ("1000", "[[1000]]")); }, "not a record" },
        { "an array", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write (name, "[1]"); }, "not a record" },
        { "an unknown plug-in", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write (name, record ("tarvo-vreb", "3.1.0", digest, 1000)); }, "names no plug-in of the catalogue" },
        { "another version than its name's", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write (name, record ("tarvo-verb", "3.2.0", digest, 1000)); }, "does not name its own package" },
        { "another plug-in than its name's", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write (name, record ("tarvo-delay", "3.1.0", digest, 1000)); }, "does not name its own package" },
        { "a version that is no text", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write ("tarvo-verb-3.zip.paused", record ("tarvo-verb", 3, digest, 1000)); }, "does not name its own package" },
        { "63 digits", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write (name, record ("tarvo-verb", "3.1.0", digest.substring (1), 1000)); }, "has no SHA-256" },
        { "a size in text", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write (name, record ("tarvo-verb", "3.1.0", digest, "1000")); }, "states no size" },
        { "a negative size", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write (name, record ("tarvo-verb", "3.1.0", digest, -1000)); }, "states no size" },
        { "a fractional size", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write (name, record ("tarvo-verb", "3.1.0", digest, 1000.5)); }, "states no size" },
        { "no part beside it", [&] (PausedTest& t) { t.downloads.createDirectory(); t.write (name, good); }, "has no part to go on with" },
        { "a part already whole", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip", 1000); t.write (name, good); }, "has no part to go on with" },
        { "another length than its part's answer", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip"); t.write (name, record ("tarvo-verb", "3.1.0", digest, 2000)); }, "describes another answer than its part's" },
        { "another digest than its part's answer", [&] (PausedTest& t) { t.keepPart ("tarvo-verb-3.1.0.zip", 400, juce::String::repeatedString ("cd", 32)); t.write (name, good); }, "describes another answer than its part's" },
    };

    for (const auto& c : cases)
    {
        // Clears what the case before left, so that a record or a part of it cannot change this
        // one's result.
        downloads.deleteRecursively();
        c.make (*this);
        // Taken after the case is laid out and before the records are read, so any difference
        // later is the reading's own doing.
        const auto before = treeOf (downloads);
        Captured log;
        juce::Logger::setCurrentLogger (&log);
        const auto found = manager::pausedDownloads (paths);
        // Unset before the first assertion: an ASSERT that returned early would otherwise leave
        // the global pointer on a logger that is gone.
        juce::Logger::setCurrentLogger (nullptr);

        if (c.reason == nullptr)
        {
            ASSERT_EQ (found.size(), 1u) << c.what;
            EXPECT_EQ (found[0].plugin, "tarvo-verb");
            EXPECT_EQ (found[0].version, "3.1.0");
            EXPECT_EQ (found[0].sha256, digest);
            EXPECT_EQ (found[0].size, 1000);
            // Neither the record nor the sidecar holds 400; it can only come from the size of the
            // part on disk.
            EXPECT_EQ (found[0].kept, 400);
            EXPECT_TRUE (log.lines.isEmpty()) << c.what;
            EXPECT_EQ (treeOf (downloads), before) << c.what;
            continue;
        }

        EXPECT_TRUE (found.empty()) << c.what;
        // An ASSERT, since the lines below read the first entry.
        ASSERT_EQ (log.lines.size(), 1) << c.what << ": " << log.lines.joinIntoString ("\n");
        EXPECT_TRUE (log.lines[0].startsWith ("dropped the paused download record '")) << log.lines[0];
        EXPECT_TRUE (log.lines[0].endsWith (juce::String (": ") + c.reason)) << c.what << ": " << log.lines[0];

        // Only the record goes (a link as a link); the part is the stale-part rules' to judge.
        auto expected = before;
        // The text between the first two quotes, so a line about 'tarvo-verb-3.1.0.zip.paused'
        // gives just that name. Reading it from the line also covers the case whose record has a
        // different name.
        const auto dropped = log.lines[0].fromFirstOccurrenceOf ("'", false, false).upToFirstOccurrenceOf ("'", false, false);
        expected.erase (std::remove (expected.begin(), expected.end(), dropped.toStdString()), expected.end());
        EXPECT_EQ (treeOf (downloads), expected) << c.what;
    }
}

// Two plug-ins are paused, and the first also has a part of another version, so a discard that
// took too much would show in the tree.
TEST_F (PausedTest, ADiscardTakesThePartItsSidecarAndItsRecordAndNothingElse)
{
    keepPart ("tarvo-verb-3.1.0.zip");
    write ("tarvo-verb-3.1.0.zip.paused", record ("tarvo-verb", "3.1.0", digest, 1000));
    keepPart ("tarvo-delay-2.2.1.zip");
    write ("tarvo-delay-2.2.1.zip.paused", record ("tarvo-delay", "2.2.1", digest, 1000));
    // It shares the prefix "tarvo-verb-" with the paused package but has no record, so a discard
    // that went by the plug-in's name alone would take it too.
    keepPart ("tarvo-verb-3.0.0.zip");   // a part of an earlier batch, not paused

    EXPECT_TRUE (manager::discardPaused (paths, "tarvo-verb"));
    EXPECT_EQ (treeOf (downloads), (std::vector<std::string> { "tarvo-delay-2.2.1.zip.part", "tarvo-delay-2.2.1.zip.part.resume",
                                                               "tarvo-delay-2.2.1.zip.paused", "tarvo-verb-3.0.0.zip.part",
                                                               "tarvo-verb-3.0.0.zip.part.resume" }));
    // The 3.0.0 part is still on disk, yet the answer is false: a part without a record does not
    // count as paused.
    EXPECT_FALSE (manager::discardPaused (paths, "tarvo-verb")) << "nothing paused is left of it";
    // An id with a path step in it matches nothing, and the lines below show that the other
    // plug-in's record is still there.
    EXPECT_FALSE (manager::discardPaused (paths, "../tarvo-delay"));
    ASSERT_EQ (manager::pausedDownloads (paths).size(), 1u);
    EXPECT_EQ (manager::pausedDownloads (paths)[0].plugin, "tarvo-delay");
}
