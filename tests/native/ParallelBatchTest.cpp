// A batch against the real development server, each connection held to a rate as content
// networks do: downloads side by side, unpacking while the rest arrive, and what the first
// failure and a stop leave behind.
#include "BatchSupport.h"
#include "Batch.h"
#include "DevServer.h"
#include "Download.h"
#include "Paused.h"
#include "Preferences.h"
#include "Records.h"
#include "Recovery.h"
#include <set>

#ifdef BREVATON_DEVSERVER_PATH

using namespace testing_support;

namespace
{
// A decimal megabyte, used for both sizes and rates, so the quotient is a time in seconds: 2 * mb
// at 2 * mb a second takes about one second.
constexpr juce::int64 mb = 1000 * 1000;

// Each test gets its own folder, server and session. install() runs a whole batch on the thread
// that calls it, so a test that must stop a batch midway runs it on a std::thread, waits for an
// event that onReport signals, then calls cancel() or pause() from the test's own thread.
struct ParallelBatchTest : ::testing::Test
{
    // The order of these members matters: paths and server are built from temp, and token from a
    // call on server, so each must be declared after what it needs.
    TempFolder temp;
    manager::Paths paths = pathsIn (temp.dir);
    DevServer server { temp };
    juce::String token = server.signIn();
    juce::File downloads = paths.support.getChildFile ("downloads");
    juce::File staging = paths.support.getChildFile ("staging");
    // Tests pick items by index and compare outcomes position by position, so a change of order
    // here changes what they check: five[1] is the one refused, five[3] the one paused.
    const std::vector<manager::Item> five { { "brevaton-master", "9" }, { "brevaton-dyneq", "9" }, { "brevaton-strip", "9" },
                                            { "tarvo-verb", "9" }, { "tarvo-delay", "9" } };

    // Held while a report is stored and while onReport runs, so the tests' callbacks can change
    // plain sets and flags even when reports come from several threads. A callback must not take
    // it again.
    std::mutex lock;
    std::vector<manager::Progress> reports;
    // Set it while no batch is running, since the assignment itself takes no lock. It stays set
    // for later installs, so whatever it captures by reference must live as long as they do.
    std::function<void (const manager::Progress&)> onReport;

    // Returns the batch's code, empty when all went well. If outcomes is given, it holds one code
    // per item afterwards, in the order of items, and replaces what an earlier call left there.
    juce::String install (const std::vector<manager::Item>& items, manager::CancelState* cancel = nullptr,
                          std::vector<juce::String>* outcomes = nullptr)
    {
        manager::BatchControl control;
        control.cancel = cancel;
        control.outcomes = outcomes;
        control.progress = [this] (const manager::Progress& p)
        {
            const std::lock_guard<std::mutex> guard (lock);
            reports.push_back (p);

            if (onReport)
                onReport (p);
        };
        // Answers any removal the batch asks for with a failure code, and removes nothing.
        const auto noRemoval = [] (const manager::Removal&) { return juce::String ("install_failed"); };
        return manager::installAll (paths, server.origin, token, items, juce::File(), "en", noRemoval, control);
    }

    /** The person's plug-in folders as they stand, every file with its content. */
    std::map<std::string, juce::String> pluginFolders() const
    {
        // Keyed by path and so sorted: two snapshots compare equal whatever order the folder
        // search found the files in.
        std::map<std::string, juce::String> files;

        for (const auto& folder : { paths.userComponents, paths.userVst3 })
            for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
                files[file.getRelativePathFrom (temp.dir).toStdString()] = file.loadFileAsString();

        return files;
    }

    // The rate holds for each connection by itself, so downloads side by side do not slow one
    // another. Tests pass 0 to lift it.
    void throttle (juce::int64 perConnection)
    {
        server.call ("/control/throttle", manager::object ({ { "bytesPerConnection", perConnection } }));
    }

    std::vector<std::string> batchFolders() const
    {
        std::vector<std::string> left;

        // Only the entry named exactly "trash" is passed over; any other name counts as something
        // a batch left behind.
        for (const auto& name : treeOf (staging))
            if (name != "trash")
                left.push_back (name);

        return left;
    }
};
} // namespace

TEST_F (ParallelBatchTest, FourDownloadAtOnceAndEachIsUnpackedWhileTheRestArrive)
{
    for (const auto& item : five)
        server.packageSize (item.plugin.toRawUTF8(), 2 * mb);

    throttle (2 * mb);   // a second for each package, whatever the others do

    // Which items are between their first bytes and their verifying, at each report.
    std::set<juce::String> arriving;
    size_t mostAtOnce = 0;
    bool unpackedWhileOthersArrive = false;
    onReport = [&] (const manager::Progress& p)
    {
        // A set counts a plug-in once however many downloading reports it sends, and any other
        // phase takes it out. Four arriving give 4; when one goes on to verifying, 3 are left, and
        // the fifth brings it back to 4.
        if (p.phase == manager::phases::downloading)
            arriving.insert (p.plugin);
        else
            arriving.erase (p.plugin);

        mostAtOnce = std::max (mostAtOnce, arriving.size());
        // Looked at after the erase above, so the package just unpacked does not count as one
        // still arriving.
        unpackedWhileOthersArrive = unpackedWhileOthersArrive || (p.phase == manager::phases::unpacked && ! arriving.empty());
    };

    ASSERT_EQ (install (five), "");

    // Equality checks both ends: fewer would mean the slots are not filled, more that the limit is
    // not kept.
    EXPECT_EQ (mostAtOnce, 4u) << "four at once, never more";
    EXPECT_TRUE (unpackedWhileOthersArrive);

    for (const auto& item : five)
    {
        const auto name = manager::findPlugin (item.plugin)->name;
        EXPECT_TRUE (paths.userVst3.getChildFile (name + ".vst3/Contents/Info.plist").existsAsFile()) << name;
        EXPECT_TRUE (paths.userComponents.getChildFile (name + ".component/Contents/Resources/filler.bin").existsAsFile()) << name;
    }

    // The server's record has an entry for each request, so five means that no package was asked
    // for twice.
    EXPECT_EQ (server.downloads().size(), 5u);
    EXPECT_TRUE (treeOf (downloads).empty());
    EXPECT_TRUE (batchFolders().empty());
}

TEST_F (ParallelBatchTest, OneFailureLeavesTheOthersGoingAndARetryFinishesIt)
{
    // The second package is refused (503) while the others are far from in; they go on, are
    // placed under the one step, and the failed one is named with its code.
    for (const auto& item : five)
        server.packageSize (item.plugin.toRawUTF8(), 2 * mb);

    // Nothing here clears the fault before the retry, so the retry can succeed only if the one
    // refused request has used it up.
    server.call ("/control/fault", manager::object ({ { "plugin", "brevaton-dyneq" }, { "fault", "unavailable" } }));
    throttle (1 * mb);

    std::vector<juce::String> outcomes;
    EXPECT_EQ (install (five, nullptr, &outcomes), "not_available");
    // The codes stand in the order of the items, so the refused package is the second.
    EXPECT_EQ (outcomes, (std::vector<juce::String> { "", "not_available", "", "", "" }));

    for (const auto& item : five)
    {
        const auto name = manager::findPlugin (item.plugin)->name;
        // Comparing with the condition checks both sides in one line: the refused plug-in must be
        // absent, the other four present.
        EXPECT_EQ (paths.userVst3.getChildFile (name + ".vst3").isDirectory(), item.plugin != "brevaton-dyneq") << name;
        EXPECT_EQ (paths.userComponents.getChildFile (name + ".component").isDirectory(), item.plugin != "brevaton-dyneq") << name;
    }

    // Read without the lock, which is fine once install() has returned and no more reports come.
    const auto failedSteps = std::count_if (reports.begin(), reports.end(), [] (const manager::Progress& p)
                                            { return p.phase == manager::phases::failed; });
    EXPECT_EQ (failedSteps, 1);
    EXPECT_EQ (server.downloads().size(), 5u) << "every download was asked for";
    EXPECT_TRUE (treeOf (downloads).empty());
    EXPECT_TRUE (batchFolders().empty());

    // Retry the one that failed.
    throttle (0);
    EXPECT_EQ (install ({ five[1] }, nullptr, &outcomes), "");
    EXPECT_EQ (outcomes, (std::vector<juce::String> { "" }));
    EXPECT_TRUE (paths.userVst3.getChildFile ("Brevaton DynEQ.vst3").isDirectory());
}

TEST_F (ParallelBatchTest, AnEndedSessionStopsTheRestAndPlacesWhatArrived)
{
    // The small first package arrives; then the session ends, so the fifth, asked next, gets a
    // 401: the three still arriving stop at once, keeping what they received for next time.
    for (const auto& item : five)
        server.packageSize (item.plugin.toRawUTF8(), item.plugin == "brevaton-master" ? 1 * mb : 20 * mb);

    // The first package is in after about a second, while the 20 MB ones need about twenty, so
    // they are still on their way when the session ends.
    throttle (1 * mb);
    onReport = [&] (const manager::Progress& p)
    {
        // The session is ended inside the callback, so the server has taken the call before the
        // report returns.
        if (p.plugin == "brevaton-master" && p.phase == manager::phases::verifying)
            server.call ("/control/sessions/end", manager::object ({ { "all", true } }));
    };

    // An unsigned millisecond count: the difference taken below stays right even if the counter
    // wraps between the two readings.
    const auto started = juce::Time::getMillisecondCounter();
    std::vector<juce::String> outcomes;
    EXPECT_EQ (install (five, nullptr, &outcomes), "unauthorized");
    // Waiting for the 20 MB packages would take about twenty seconds at this rate, so ten tells a
    // stop from a wait.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u) << "the running downloads were stopped, not waited for";
    // The three that were stopped carry the same code as the fifth, though the session's end was
    // met by the fifth's request.
    EXPECT_EQ (outcomes, (std::vector<juce::String> { "", "unauthorized", "unauthorized", "unauthorized", "unauthorized" }));
    EXPECT_TRUE (paths.userVst3.getChildFile ("Brevaton Master.vst3").isDirectory());
    EXPECT_FALSE (paths.userVst3.getChildFile ("Brevaton DynEQ.vst3").exists());
    EXPECT_TRUE (batchFolders().empty());

    const auto left = treeOf (downloads);
    EXPECT_EQ (std::count_if (left.begin(), left.end(), [] (const std::string& n) { return juce::String (n).endsWith (".zip"); }), 0);
    // Three and not four: the fifth was refused before any of its bytes came, so it has nothing to
    // go on from.
    EXPECT_EQ (std::count_if (left.begin(), left.end(), [] (const std::string& n) { return n.find (".zip.part.resume") != std::string::npos; }), 3)
        << ::testing::PrintToString (left);
}

TEST_F (ParallelBatchTest, AStopMidBatchEndsEveryDownloadAtOnceAndLeavesTheOldBundlesWhole)
{
    // The old versions first, then new ones that come slowly; packages are not kept here, so each
    // goes once unpacked.
    manager::setCacheSettings (paths, manager::object ({ { "keep", false } }));
    ASSERT_EQ (install (five), "");

    for (const auto& item : five)
    {
        // The items still ask for "9", so the files in downloads keep that name, but the bundles
        // now differ from the installed ones. Without the new version, a bundle replaced by
        // mistake could look the same as the old one.
        server.call ("/control/version", manager::object ({ { "plugin", item.plugin }, { "version", "9.9.9" } }));
        // At 1 MB a second the 30 MB packages take about thirty seconds, so they are still
        // arriving when the first has been unpacked and the stop comes.
        server.packageSize (item.plugin.toRawUTF8(), item.plugin == "brevaton-master" ? 0 : 30 * mb);
    }

    throttle (1 * mb);
    const auto before = pluginFolders();
    manager::CancelState cancel;
    juce::WaitableEvent firstUnpacked;
    onReport = [&] (const manager::Progress& p)
    {
        if (p.phase == manager::phases::unpacked)
            firstUnpacked.signal();
    };

    // Both are written on the batch's thread and read after join(), so they need no lock.
    juce::String outcome;
    juce::uint32 stoppedAt = 0;
    std::thread batch ([&] { outcome = install (five, &cancel); stoppedAt = juce::Time::getMillisecondCounter(); });

    ASSERT_TRUE (firstUnpacked.wait (20000)) << "the small first package was unpacked while the rest arrive";
    // The batch goes on running after its report, so it gets a moment before the disk is looked
    // at.
    juce::Thread::sleep (300);
    EXPECT_FALSE (batchFolders().empty()) << "its bundles wait in the batch folder";
    EXPECT_FALSE (downloads.getChildFile ("brevaton-master-9.zip").exists()) << "its package is not kept once unpacked";
    const auto askedAt = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (cancel.cancel());
    batch.join();

    EXPECT_EQ (outcome, "cancelled");
    EXPECT_LT (stoppedAt - askedAt, 2000u) << "every download ended at once";
    EXPECT_EQ (pluginFolders(), before) << "every old bundle whole";
    EXPECT_TRUE (batchFolders().empty());
    // Checked by itself because batchFolders() passes the trash over.
    EXPECT_TRUE (treeOf (staging.getChildFile ("trash")).empty());
    EXPECT_TRUE (treeOf (downloads).empty()) << "no package and no part";
}

TEST_F (ParallelBatchTest, APauseKeepsWhatArrivedThroughARestartAndAResumeAsksOnlyForTheRest)
{
    // The small first package is in when the pause comes; the second is on its way.
    const std::vector<manager::Item> two { five[0], five[3] };
    // At 2 MB a second the first package takes about a quarter of a second and the second about
    // four, which leaves time to pause in the middle.
    server.packageSize ("brevaton-master", mb / 2);
    server.packageSize ("tarvo-verb", 8 * mb);
    throttle (2 * mb);

    manager::CancelState cancel;
    juce::WaitableEvent underWay;
    std::atomic<bool> firstIn { false };
    onReport = [&] (const manager::Progress& p)
    {
        if (p.plugin == "brevaton-master" && p.phase == manager::phases::unpacked)
            firstIn = true;

        // Both conditions are needed: the first package must be in for its outcome to be empty,
        // and more than 2 MB of the second must have come for the check on the kept size to hold.
        if (firstIn && p.plugin == "tarvo-verb" && p.phase == manager::phases::downloading && p.done > 2 * mb)
            underWay.signal();
    };

    std::vector<juce::String> outcomes;
    juce::String outcome;
    std::thread batch ([&] { outcome = install (two, &cancel, &outcomes); });
    ASSERT_TRUE (underWay.wait (20000));
    const auto askedAt = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (cancel.pause());
    batch.join();

    EXPECT_LT (juce::Time::getMillisecondCounter() - askedAt, 2000u) << "the download stopped at once";
    EXPECT_EQ (outcome, "paused");
    EXPECT_EQ (outcomes, (std::vector<juce::String> { "", "paused" }));
    EXPECT_TRUE (paths.userVst3.getChildFile ("Brevaton Master.vst3").isDirectory()) << "what was in is placed";
    EXPECT_FALSE (paths.userVst3.getChildFile ("Tarvo Verb.vst3").exists());
    // The exact list also shows that the first package left nothing here.
    EXPECT_EQ (treeOf (downloads), (std::vector<std::string> { "tarvo-verb-9.zip.part", "tarvo-verb-9.zip.part.resume",
                                                               "tarvo-verb-9.zip.paused" }));

    const auto paused = manager::pausedDownloads (paths);
    ASSERT_EQ (paused.size(), 1u);
    EXPECT_EQ (paused[0].plugin, "tarvo-verb");
    EXPECT_EQ (paused[0].version, "9");
    EXPECT_EQ (paused[0].size, 8 * mb);
    // The size reported as kept must be that of the part on disk, since a resume goes on from
    // there.
    EXPECT_EQ (paused[0].kept, downloads.getChildFile ("tarvo-verb-9.zip.part").getSize());
    EXPECT_GT (paused[0].kept, 2 * mb);
    EXPECT_LT (paused[0].kept, 8 * mb);
    EXPECT_TRUE (manager::isDigestClaim (paused[0].sha256));

    // The next start, days later, and a batch of another plug-in leave it as it is.
    const auto part = downloads.getChildFile ("tarvo-verb-9.zip.part");
    // The part is made to look three days old, so a clean-up that went by age alone would take it.
    ASSERT_TRUE (part.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (3)));
    manager::recover (paths);
    throttle (0);
    EXPECT_EQ (install ({ five[2] }), "");
    EXPECT_EQ (part.getSize(), paused[0].kept);
    EXPECT_EQ (manager::pausedDownloads (paths).size(), 1u);

    // Resumed: asked once more, for the rest only, verified whole and placed; nothing is left.
    const auto before = server.downloads();
    EXPECT_EQ (before.count ("tarvo-verb"), 1u);
    EXPECT_EQ (install ({ five[3] }, nullptr, &outcomes), "");
    EXPECT_EQ (outcomes, (std::vector<juce::String> { "" }));
    const auto asked = server.downloads();
    std::vector<int> statuses;

    // Entries with the same key keep the order they were added in, so the statuses read as the
    // requests came: 200 for the first, 206 for the rest. A second 200 would mean the whole
    // package was sent again.
    for (auto [i, end] = asked.equal_range ("tarvo-verb"); i != end; ++i)
        statuses.push_back (i->second);

    EXPECT_EQ (statuses, (std::vector<int> { 200, 206 }));
    EXPECT_TRUE (paths.userVst3.getChildFile ("Tarvo Verb.vst3").isDirectory());
    EXPECT_TRUE (treeOf (downloads).empty()) << ::testing::PrintToString (treeOf (downloads));
    EXPECT_TRUE (manager::pausedDownloads (paths).empty());
}

TEST_F (ParallelBatchTest, CancelAfterAPauseAndCancellingAResumeDiscardWhatWasKept)
{
    server.packageSize ("tarvo-verb", 8 * mb);
    throttle (2 * mb);

    // Paused, then resumed and stopped with Cancel while the rest arrives: nothing is kept.
    for (const auto stop : { &manager::CancelState::pause, &manager::CancelState::cancel })
    {
        manager::CancelState cancel;
        juce::WaitableEvent underWay;
        // Set anew in each round because it captures that round's event, which is gone when the
        // round ends.
        onReport = [&] (const manager::Progress& p)
        {
            if (p.phase == manager::phases::downloading && p.done > mb)
                underWay.signal();
        };

        juce::String outcome;
        std::thread batch ([&] { outcome = install ({ five[3] }, &cancel); });
        ASSERT_TRUE (underWay.wait (20000));
        EXPECT_TRUE ((cancel.*stop)());
        batch.join();
        EXPECT_EQ (outcome, stop == &manager::CancelState::pause ? "paused" : "cancelled");
    }

    EXPECT_TRUE (treeOf (downloads).empty()) << ::testing::PrintToString (treeOf (downloads));
    const auto asked = server.downloads();
    EXPECT_EQ (asked.count ("tarvo-verb"), 2u);
    // Only one plug-in was asked for, so the last entry of the map is its latest request.
    EXPECT_EQ (std::prev (asked.end())->second, 206) << "the second went on from the pause";
}

TEST_F (ParallelBatchTest, APauseWhileACutDownloadWaitsToGoOnKeepsWhatCameBeforeTheCut)
{
    // The line is cut after 1 MB; in the pause before asking again, the person pauses.
    server.packageSize ("tarvo-verb", 8 * mb);
    server.call ("/control/fault", manager::object ({ { "plugin", "tarvo-verb" }, { "fault", "cut" }, { "after", 1 * mb } }));
    manager::CancelState cancel;
    juce::WaitableEvent waiting;
    // install() leaves the pauses between attempts at their default, and the person's pause has to
    // come within the first of them.
    onReport = [&] (const manager::Progress& p)
    {
        if (p.phase == manager::phases::resuming)
            waiting.signal();
    };

    juce::String outcome;
    std::thread batch ([&] { outcome = install ({ five[3] }, &cancel); });
    ASSERT_TRUE (waiting.wait (20000));
    EXPECT_TRUE (cancel.pause());
    batch.join();

    EXPECT_EQ (outcome, "paused");
    EXPECT_EQ (server.downloads().size(), 1u) << "not asked again once paused";
    const auto paused = manager::pausedDownloads (paths);
    ASSERT_EQ (paused.size(), 1u);
    // Exactly the bytes sent before the cut: none lost, and none added by another request.
    EXPECT_EQ (paused[0].kept, 1 * mb);
    EXPECT_EQ (paused[0].size, 8 * mb);
}

#endif
