// An update made from the package kept of the version before, against the real development
// server: what travels (the server's own record of ranges and lengths), what a kept package that
// lies or a cut line does to it, and what a stop leaves.
#include "BatchSupport.h"
#include "Batch.h"
#include "DevServer.h"
#include "Download.h"
#include "PackageCache.h"
#include "PackageRebuild.h"

using namespace testing_support;

namespace
{
/** Text that deflates to about half: a shared resource that is not all air. */
std::string resourceText (size_t bytes)
{
    std::string text;
    juce::Random random (7);

    while (text.size() < bytes)
        text += juce::String::toHexString (random.nextInt64()).toStdString() + "\n";

    return text;
}
} // namespace

// Each form of package the archive reader takes, served by a plain HTTP server that answers
// ranges by itself: the entry records it can make are made, and only the tail and what changed
// travel.
TEST (PackageRebuildFormsTest, EveryFormTheReaderTakesIsMadeFromAPlainServersRanges)
{
    struct Case
    {
        const char* what;
        std::string entryLies, archiveLies;
    };

    const Case cases[] {
        { "stored", R"({"method":"stored"})", "{}" },
        { "deflated, with data descriptors", R"({"descriptor":true})", "{}" },
        { "Zip64 fields in both headers, offsets marked, Zip64 end records",
          R"({"zip64":"both","zip64_offset":true,"method":"stored"})", R"({"zip64_end":"markers"})" },
    };

    const auto resource = resourceText (2 << 20);
    TempFolder temp;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto release = [&] (const std::string& version)
        {
            auto entries = macPackage ("Tarvo Verb", version);
            // After the first version record, which changes, so that it is asked for in a range.
            entries.insert (entries.begin() + 3, { "Tarvo Verb.component/Contents/presets.txt", Entry::file, resource });

            for (auto& entry : entries)
                entry.lies = c.entryLies;

            const auto zip = temp / ("tarvo-verb-" + version + ".zip");
            makeZip (zip, entries, c.archiveLies);
            return zip;
        };

        // The new version's text is longer: every record after its first change moves.
        const auto older = release ("2.0.0");
        const auto newer = release ("2.10.0");
        const auto bytes = fileBytes (newer);
        const auto sha = referenceSha256 (newer).toStdString();

        LocalServer server ([&] (httplib::Server& s)
        {
            s.Get ("/package", [&] (const httplib::Request&, httplib::Response& response)
            {
                response.set_header ("x-sha256", sha);
                response.set_header ("ETag", "\"" + sha + "\"");
                response.set_content (bytes, "application/zip");
            });
        });

        manager::Received received;
        const auto made = temp / "made.zip";
        const auto outcome = manager::rebuildPackage (server.origin() + "/package", "token", older, made, received, {}, { 10 });

        ASSERT_TRUE (outcome.rebuilt()) << outcome.problem << outcome.why;
        EXPECT_EQ (fileBytes (made), bytes);
        EXPECT_EQ (received.sha256.toStdString(), sha);
        EXPECT_GT (outcome.figures.copied, (juce::int64) resource.size() / 3) << "the resource copied";
        EXPECT_LT (outcome.figures.fetched, (juce::int64) (300 << 10)) << "of " << bytes.size();
        EXPECT_GT (outcome.figures.made, 0) << "headers made again where the records moved";
        EXPECT_GE (outcome.figures.requests, 2) << "the tail, then what changed before it";
        made.deleteFile();
    }
}

TEST (PackageRebuildFormsTest, AServerThatDoesNotAnswerRangesLeavesThePackageToTheWholeDownload)
{
    TempFolder temp;
    const auto older = temp / "older.zip";
    makeZip (older, macPackage ("Tarvo Verb", "2.0.0"));
    const auto bytes = fileBytes (older);
    const auto sha = referenceSha256 (older).toStdString();

    // The whole body, chunked: with a 200, or with the 206 this server then gives on its own,
    // which names no range.
    for (const auto status : { 200, -1 })
    {
        SCOPED_TRACE (status);
        int asked = 0;
        LocalServer server ([&] (httplib::Server& s)
        {
            s.Get ("/package", [&] (const httplib::Request&, httplib::Response& response)
            {
                ++asked;
                response.status = status;
                response.set_header ("x-sha256", sha);
                response.set_chunked_content_provider ("application/zip", [&] (size_t offset, httplib::DataSink& sink)
                {
                    if (offset < bytes.size())
                        sink.write (bytes.data() + offset, bytes.size() - offset);
                    else
                        sink.done();

                    return true;
                });
            });
        });

        manager::Received received;
        const auto outcome = manager::rebuildPackage (server.origin() + "/package", "token", older, temp / "made.zip", received, {}, { 10 });

        EXPECT_TRUE (outcome.wholeInstead);
        EXPECT_TRUE (outcome.why.startsWith ("the server answered a range with 20")) << outcome.why;
        EXPECT_EQ (asked, 1);
        EXPECT_EQ (treeOf (temp.dir), (std::vector<std::string> { "older.zip" }));
    }
}

#ifdef BREVATON_DEVSERVER_PATH

namespace
{
constexpr juce::int64 mb = 1000 * 1000;

// Resources the two versions share, and each bundle's binary, which every version changes.
constexpr juce::int64 packageBytes = 12 * mb;
constexpr juce::int64 binaryBytes = 1 * mb;

// What the rebuild asks for beside the binaries: the tail (directory and end records, and the
// end of the last entry before them), the version records and the scripts.
constexpr juce::int64 overhead = 300 * 1024;

struct Answer
{
    juce::String range;
    int status = 0;
    juce::int64 length = 0;
};

struct PackageRebuildTest : ::testing::Test
{
    TempFolder temp;
    manager::Paths paths = pathsIn (temp.dir);
    DevServer server { temp };
    juce::String token = server.signIn();
    juce::File downloads = paths.support.getChildFile ("downloads");
    juce::File kept = temp / "kept.zip";
    const juce::String url = server.origin + "/v1/download/tarvo-verb/mac";
    std::vector<manager::Progress> reports;
    std::string sharedResource;   // the resource both versions hold, as the first one placed it

    void SetUp() override
    {
        server.call ("/control/package-size", manager::object ({ { "plugin", "tarvo-verb" }, { "bytes", packageBytes },
                                                                 { "binaryBytes", binaryBytes } }));
        release ("3.0.0");
        ASSERT_EQ (install ({ "tarvo-verb", "3.0.0" }), "");
        ASSERT_EQ (installedVersion(), "3.0.0");
        sharedResource = fileBytes (resource());
        ASSERT_GT (sharedResource.size(), (size_t) (packageBytes / 2));

        // The package of the installed version, as the cache keeps it.
        manager::Received received;
        ASSERT_EQ (manager::download (url, token, kept, received), "");
        ASSERT_EQ (received.sha256, received.claim);
        release ("3.1.0");
    }

    void release (const char* version)
    {
        server.call ("/control/version", manager::object ({ { "plugin", "tarvo-verb" }, { "version", version } }));
        server.call ("/control/requests/clear", manager::object ({}));
        reports.clear();
    }

    juce::String install (manager::Item item, manager::CancelState* cancel = nullptr,
                          std::function<void (const manager::Progress&)> onReport = {})
    {
        manager::BatchControl control;
        control.cancel = cancel;
        control.resumePausesMs = { 50, 50, 50 };
        control.progress = [this, onReport] (const manager::Progress& p)
        {
            reports.push_back (p);

            if (onReport)
                onReport (p);
        };
        const auto noRemoval = [] (const manager::Removal&) { return juce::String ("install_failed"); };
        return manager::installAll (paths, server.origin, token, { item }, juce::File(), "en", noRemoval, control);
    }

    juce::File resource() const { return paths.userComponents.getChildFile ("Tarvo Verb.component/Contents/Resources/filler.bin"); }

    manager::Item update() const { return { "tarvo-verb", "3.1.0", 0, {}, kept }; }

    static juce::String versionOf (const juce::File& bundle)
    {
        return bundle.getChildFile ("Contents/Info.plist").loadFileAsString()
                   .fromFirstOccurrenceOf ("<key>CFBundleShortVersionString</key>", false, false)
                   .fromFirstOccurrenceOf ("<string>", false, false).upToFirstOccurrenceOf ("</string>", false, false);
    }

    juce::String installedVersion() const
    {
        const auto vst3 = versionOf (paths.userVst3.getChildFile ("Tarvo Verb.vst3"));
        return vst3 == versionOf (paths.userComponents.getChildFile ("Tarvo Verb.component")) ? vst3 : "two versions: " + vst3;
    }

    /** Every download the server answered since the last release, in order. */
    std::vector<Answer> answers()
    {
        std::vector<Answer> found;

        const auto record = server.call ("/control/requests?since=0");

        if (const auto* list = record["requests"].getArray())
            for (const auto& request : *list)
                if (request["path"].toString().startsWith ("/v1/download/"))
                    found.push_back ({ request["range"].toString(), (int) request["status"], (juce::int64) request["length"] });

        return found;
    }

    static juce::int64 bytesOf (const std::vector<Answer>& list)
    {
        juce::int64 sum = 0;

        for (const auto& answer : list)
            sum += answer.length;

        return sum;
    }

    /** A byte of the kept package's shared resource changed, its checksum as it was. */
    void spoilKeptResource()
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (kept.loadFileAsData (bytes));
        auto* data = static_cast<char*> (bytes.getData());
        data[bytes.getSize() / 2] ^= 0x40;   // inside filler.bin, the largest entry
        ASSERT_TRUE (kept.replaceWithData (bytes.getData(), bytes.getSize()));
    }
};
} // namespace

TEST_F (PackageRebuildTest, AnUpdateFetchesOnlyTheChangedBinariesAndTheDirectory)
{
    // The install of 3.0.0 kept its package; the update finds it there.
    ASSERT_TRUE (manager::verifiedPackage (paths, "tarvo-verb", "3.0.0").has_value());

    ASSERT_EQ (install ({ "tarvo-verb", "3.1.0" }), "");
    EXPECT_EQ (installedVersion(), "3.1.0");

    const auto list = answers();
    ASSERT_FALSE (list.empty());

    for (const auto& answer : list)
    {
        EXPECT_EQ (answer.status, 206) << answer.range;
        EXPECT_TRUE (answer.range.startsWith ("bytes=")) << "every request a range";
    }

    // Both binaries travel, the shared resources do not.
    const auto sent = bytesOf (list);
    EXPECT_GE (sent, 2 * binaryBytes);
    EXPECT_LE (sent, 2 * binaryBytes + overhead) << list.size() << " requests";

    // The page is told of what travels, not of the package's size.
    juce::int64 told = 0;

    for (const auto& p : reports)
        if (p.phase == manager::phases::downloading)
            told = std::max (told, p.total);

    EXPECT_EQ (told, sent);
    EXPECT_TRUE (treeOf (downloads).empty());
}

TEST_F (PackageRebuildTest, TheRebuildsOwnFiguresAreWhatTheServerSent)
{
    manager::Received received;
    const auto outcome = manager::rebuildPackage (url, token, kept, temp / "new.zip", received, {}, { 50 });

    ASSERT_TRUE (outcome.rebuilt()) << outcome.problem << outcome.why;
    EXPECT_EQ (received.sha256, received.claim);
    EXPECT_EQ (received.sha256, referenceSha256 (temp / "new.zip"));
    EXPECT_EQ (outcome.figures.fetched, bytesOf (answers()));
    EXPECT_EQ (outcome.figures.requests, (int) answers().size());
    EXPECT_GE (outcome.figures.fetched + outcome.figures.copied + outcome.figures.made, (temp / "new.zip").getSize());
    EXPECT_LE (outcome.figures.fetched, 2 * binaryBytes + overhead);
    EXPECT_FALSE ((temp / "new.zip.part").exists());
}

TEST_F (PackageRebuildTest, AKeptPackageThatCannotBeTrustedGivesWayToTheWholeDownload)
{
    struct Case
    {
        const char* what;
        std::function<void (PackageRebuildTest&)> spoil;
    };

    const Case cases[] {
        { "a changed byte whose entry's checksum still claims to match", [] (PackageRebuildTest& t) { t.spoilKeptResource(); } },
        { "not a package at all", [] (PackageRebuildTest& t) { t.kept.replaceWithText ("not a zip"); } },
        { "cut short", [] (PackageRebuildTest& t) { const auto bytes = fileBytes (t.kept);
                                                    t.kept.replaceWithData (bytes.data(), bytes.size() / 3); } },
    };

    const auto keptBytes = fileBytes (kept);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        kept.replaceWithData (keptBytes.data(), keptBytes.size());
        release ("3.0.0");
        ASSERT_EQ (install ({ "tarvo-verb", "3.0.0" }), "");
        release ("3.1.0");
        c.spoil (*this);

        ASSERT_EQ (install (update()), "");
        EXPECT_EQ (installedVersion(), "3.1.0");

        // The whole package came after whatever the rebuild asked for, and it is what was placed.
        const auto list = answers();
        ASSERT_FALSE (list.empty());
        EXPECT_EQ (list.back().status, 200);
        EXPECT_EQ (list.back().range, "");
        EXPECT_TRUE (fileBytes (resource()) == sharedResource) << "the resource as the server has it";
        EXPECT_TRUE (treeOf (downloads).empty());
    }
}

TEST_F (PackageRebuildTest, RangesTheNetworkCutsGoOnFromWhereTheyWere)
{
    // The tail and the first ranges each cut after 100 kB.
    server.call ("/control/fault", manager::object ({ { "plugin", "tarvo-verb" }, { "fault", "cut" }, { "count", 4 }, { "after", 100000 } }));

    ASSERT_EQ (install (update()), "");
    EXPECT_EQ (installedVersion(), "3.1.0");

    // The tail's rest is asked for from the first byte that did not come, twice.
    const auto list = answers();
    ASSERT_GE (list.size(), 3u);
    const auto tailStart = packageBytes - (256 << 10);
    EXPECT_EQ (list[0].range, "bytes=-262144");
    EXPECT_EQ (list[1].range, "bytes=" + juce::String (tailStart + 100000) + "-" + juce::String (packageBytes - 1));
    EXPECT_EQ (list[2].range, "bytes=" + juce::String (tailStart + 200000) + "-" + juce::String (packageBytes - 1));

    for (const auto& answer : list)
        EXPECT_EQ (answer.status, 206) << "no whole download";
}

TEST_F (PackageRebuildTest, AnAnswerTheWholeDownloadWouldGetTooEndsTheItemWithItsCode)
{
    for (const auto& [fault, code] : { std::pair { "unavailable", "not_available" }, std::pair { "not_found", "not_available" } })
    {
        SCOPED_TRACE (fault);
        server.call ("/control/fault", manager::object ({ { "plugin", "tarvo-verb" }, { "fault", fault } }));
        EXPECT_EQ (install (update()), code);
        EXPECT_EQ (installedVersion(), "3.0.0");
        EXPECT_EQ (answers().size(), 1u) << "not asked again whole";
        EXPECT_TRUE (treeOf (downloads).empty());
        release ("3.1.0");
    }
}

TEST_F (PackageRebuildTest, AStopDuringTheRebuildLeavesNothingAndTheOldVersionWhole)
{
    server.call ("/control/throttle", manager::object ({ { "bytesPerSecond", 1 * mb } }));
    manager::CancelState cancel;

    const auto outcome = install (update(), &cancel, [&] (const manager::Progress& p)
    {
        if (p.phase == manager::phases::downloading && p.done > 200 * 1000)
            cancel.cancel();
    });

    EXPECT_EQ (outcome, "cancelled");
    EXPECT_EQ (installedVersion(), "3.0.0");
    EXPECT_TRUE (treeOf (downloads).empty());
    EXPECT_TRUE (kept.existsAsFile());
}

#endif
