/*
 * Tests how a batch of installs reports its progress and how it can be stopped. `Pacer` and
 * `CancelState` are first tried alone, then whole batches run against a test server whose speed is
 * set before they start. The batch calls the progress callback, the fixture stores each report
 * with its time, and the tests read them after the batch has ended. A `CancelState` is shared
 * between the batch and whoever wants to stop it: a job begins, can be cancelled or paused until
 * it commits, and ends.
 */
#include "BatchSupport.h"
#include "Batch.h"
#include <atomic>
#include <optional>
#include <thread>

using namespace testing_support;
using manager::CancelState;
using manager::Pacer;
using manager::Progress;

namespace
{
/** Text that deflate cannot shrink much, so a package's size is about what is asked. */
std::string incompressible (size_t size)
{
    // The fixed seed gives the same bytes in every run, so package sizes do not vary between runs.
    juce::Random random (42);
    std::string text (size, ' ');

    for (auto& c : text)
        c = (char) ('!' + random.nextInt (90));

    return text;
}

struct Report
{
    Progress progress;
    // Milliseconds from a 32-bit counter that wraps; the unsigned difference of two of them stays
    // right across the wrap.
    juce::uint32 at = 0;
};

struct ProgressTest : ::testing::Test
{
    TempFolder temp;
    manager::Paths paths = pathsIn (temp.dir);
    PackageServer server;
    juce::File downloads = paths.support.getChildFile ("downloads");
    juce::File staging = paths.support.getChildFile ("staging");
    std::vector<Report> reports;   // written by the batch's thread, read once it has ended
    // Takes the place of the removal that needs permission: it deletes the paths itself, and its
    // empty answer means that no error occurred. A test can put another one here before it
    // installs.
    std::function<juce::String (const manager::Removal&)> remover = [] (const manager::Removal& removal)
    {
        for (const auto& path : removal.paths)
            juce::File (path).deleteRecursively();

        return juce::String();
    };

    /** A package of `id` about `size` bytes long. */
    juce::int64 addBigPlugin (const std::string& id, size_t size, const std::string& version = "2.0.0")
    {
        // The id has to be in the catalogue, since the result is used without a check.
        const auto name = manager::findPlugin (id)->name.toStdString();
        server.add (temp, id, macPackage (name, version)
                                + std::vector<Entry> { { name + ".vst3/Contents/Resources/filler.bin", Entry::file, incompressible (size) } });
        // The size of the whole package as served, not of the filler; the reports' byte counts are
        // compared with this.
        return (juce::int64) server.get (id).bytes.size();
    }

    juce::String install (const std::vector<manager::Item>& items, CancelState* cancel = nullptr)
    {
        manager::BatchControl control;
        control.cancel = cancel;
        // The reports of every install in a test pile up in one list, so a test that wants only
        // the later ones clears it in between.
        control.progress = [this] (const Progress& p) { reports.push_back ({ p, juce::Time::getMillisecondCounter() }); };
        return manager::installAll (paths, server.origin(), "token", items, juce::File(), "en", remover, control);
    }

    /** Each run of reports of one item in one step, as "plugin phase index/count". */
    std::vector<std::string> steps() const
    {
        std::vector<std::string> seen;

        for (const auto& [p, at] : reports)
        {
            const auto step = (p.plugin + " " + p.phase + " " + juce::String (p.index) + "/" + juce::String (p.count)).toStdString();

            // Only neighbours are merged. If item 1 reports twice, item 2 once and item 1 again,
            // the result has three entries, which is what lets a test see that downloads overlap.
            if (seen.empty() || seen.back() != step)
                seen.push_back (step);
        }

        return seen;
    }

    std::vector<Report> downloadReportsOf (const juce::String& plugin) const
    {
        std::vector<Report> found;

        for (const auto& report : reports)
            if (report.progress.plugin == plugin && report.progress.phase == manager::phases::downloading)
                found.push_back (report);

        return found;
    }

    juce::File vst3 (const juce::String& id) const
    {
        // The place in the user's own folder, where the batches put the bundle; nothing here
        // checks that it exists.
        return paths.userVst3.getChildFile (manager::findPlugin (id)->name + ".vst3");
    }
};
} // namespace

TEST (PacerTest, ThinsReportsButKeepsEveryStepsStartLengthAndEnd)
{
    // It remembers the last step and the time of its last report, so each line below depends on
    // those before it.
    Pacer pacer;
    EXPECT_TRUE (pacer.due ("a", "downloading", 0, 0)) << "a step's first report";
    EXPECT_TRUE (pacer.due ("a", "downloading", 0, 1000)) << "the length becomes known";
    EXPECT_FALSE (pacer.due ("a", "downloading", 10, 1000));
    EXPECT_FALSE (pacer.due ("a", "downloading", 20, 1000));
    EXPECT_TRUE (pacer.due ("a", "downloading", 1000, 1000)) << "100 % at once";
    EXPECT_FALSE (pacer.due ("a", "downloading", 1000, 1000)) << "but only once";
    EXPECT_TRUE (pacer.due ("a", "verifying", 1000, 1000)) << "another phase";
    EXPECT_TRUE (pacer.due ("b", "verifying", 1000, 1000)) << "another item";
    EXPECT_TRUE (pacer.due ("b", "downloading", 0, 0));
    // With a total of 0 the length is unknown, so 5 bytes can be neither the end nor a new length,
    // and only the time could make this due.
    EXPECT_FALSE (pacer.due ("b", "downloading", 5, 0));

    // The extra 10 ms make sure that the interval has fully passed.
    juce::Thread::sleep ((int) Pacer::intervalMs + 10);
    EXPECT_TRUE (pacer.due ("b", "downloading", 30, 0)) << "a tenth of a second later";
    EXPECT_FALSE (pacer.due ("b", "downloading", 40, 0));
}

// One object goes through several jobs in turn; `begin` clears what the last one left, except
// after `close`.
TEST (CancelStateTest, StopsOnlyARunningJobBeforeItCommits)
{
    CancelState state;
    EXPECT_FALSE (state.cancel()) << "nothing runs";

    state.begin();
    EXPECT_FALSE (state.flag());
    EXPECT_TRUE (state.cancel());
    EXPECT_TRUE (state.flag());
    EXPECT_TRUE (state.cancelled());
    EXPECT_FALSE (state.cancel()) << "already stopping";
    // The worker learns of the stop here at the latest: a refused commit means it must change
    // nothing.
    EXPECT_FALSE (state.commit());
    state.end();

    state.begin();
    EXPECT_FALSE (state.flag()) << "a new job starts unstopped";
    EXPECT_TRUE (state.commit());
    EXPECT_FALSE (state.cancel()) << "past the point of no return";
    EXPECT_FALSE (state.flag());
    state.end();

    // Unlike a cancel this is not tied to one job, and the `begin` that follows does not undo it.
    state.close();
    state.begin();
    EXPECT_TRUE (state.cancelled()) << "after close every job starts stopped";
    EXPECT_TRUE (state.flag());
    EXPECT_FALSE (state.commit());
    state.end();
}

// A pause differs from a cancel in that the commit still succeeds and clears it. A cancel after a
// pause is accepted and replaces it, while a second pause is refused.
TEST (CancelStateTest, APauseHoldsUntilTheCommitAndAStopOrAQuitStillWinsOverIt)
{
    CancelState state;
    EXPECT_FALSE (state.pause()) << "nothing runs";

    state.begin();
    EXPECT_TRUE (state.pause());
    EXPECT_TRUE (state.pauseAsked());
    EXPECT_FALSE (state.pause()) << "already pausing";
    EXPECT_FALSE (state.flag()) << "a pause is no stop: what arrived goes on";
    EXPECT_TRUE (state.commit()) << "what arrived is still placed";
    EXPECT_FALSE (state.pauseAsked());
    EXPECT_FALSE (state.cancel());
    state.end();

    state.begin();
    EXPECT_FALSE (state.pauseAsked()) << "a new job starts unpaused";
    EXPECT_TRUE (state.pause());
    EXPECT_TRUE (state.cancel()) << "Cancel after Pause keeps nothing";
    EXPECT_TRUE (state.cancelled());
    EXPECT_FALSE (state.pauseAsked());
    EXPECT_FALSE (state.commit());
    state.end();

    state.begin();
    EXPECT_TRUE (state.commit());
    EXPECT_FALSE (state.pause()) << "past the point of no return";
    state.end();

    state.begin();
    EXPECT_TRUE (state.pause());
    // Closing also reaches a job that is already running, not just those that begin later.
    state.close();
    EXPECT_TRUE (state.cancelled()) << "quitting stops a pausing job";
    state.end();
}

// Lets both calls race many times over; in each round exactly one of them has to succeed.
TEST (CancelStateTest, AStopAndACommitNeverBothWin)
{
    CancelState state;
    int bothOrNeither = 0;

    for (int i = 0; i < 2000; ++i)
    {
        state.begin();
        std::atomic<int> ready { 0 };
        bool cancelled = false, committed = false;
        // Each thread counts itself in and spins until the other has too, so that the two calls
        // start as close together as possible.
        const auto together = [&ready] { ++ready; while (ready < 2) {} };
        std::thread stopper ([&] { together(); cancelled = state.cancel(); });
        std::thread worker ([&] { together(); committed = state.commit(); });
        // Each flag is written by one thread alone and read only after both joins, so plain bools
        // are enough.
        stopper.join();
        worker.join();
        state.end();

        // Equal means that both won, and a job told to stop would still make changes, or that
        // neither did, and the job would be stuck.
        if (cancelled == committed)
            ++bothOrNeither;
    }

    EXPECT_EQ (bothOrNeither, 0);
}

TEST_F (ProgressTest, ABatchOfThreeReportsItsStepsInOrderPaced)
{
    const std::vector<juce::String> ids { "tarvo-verb", "yoln-rack", "brevaton-master" };
    std::map<juce::String, juce::int64> sizes;

    // The first is the smallest, so it arrives, and is unpacked, while the others still come.
    for (const auto& id : ids)
        sizes[id] = addBigPlugin (id.toStdString(), id == ids[0] ? 150000 : 400000);

    // Copies in the system's folders need permission to remove, so the question comes up for this
    // item alone.
    addSystemCopies (paths, "yoln-rack");
    // At most 8192 bytes every 10 ms, about 800 KB a second. The small package takes roughly 0.2 s
    // and the others about 0.5 s, long enough for paced reports and for the downloads to overlap.
    server.piece = 8192;
    server.pauseMs = 10;

    ASSERT_EQ (install ({ { ids[0], "2.0.0" }, { ids[1], "2.0.0" }, { ids[2], "2.0.0" } }), "");

    const auto all = steps();
    // The index of the first entry equal to the step, or the size of the list if there is none.
    const auto at = [&] (const std::string& step) { return std::find (all.begin(), all.end(), step) - all.begin(); };
    // The index of the last such entry, or -1 if there is none. With five entries and the match at
    // index 3, the reverse search stops one from the end, and 4 - 1 gives 3 again.
    const auto lastAt = [&] (const std::string& step) { return all.rend() - std::find (all.rbegin(), all.rend(), step) - 1; };

    for (size_t i = 0; i < ids.size(); ++i)
    {
        // Each item's own steps in order, the items side by side.
        const auto of = " " + std::to_string (i + 1) + "/3";
        const auto id = ids[i].toStdString();
        std::vector<std::string> own;

        // The rfind from position 0 tests whether the step starts with the id. Equal neighbours
        // are merged once more, because leaving out the other items can bring two of them
        // together.
        for (const auto& step : all)
            if (step.rfind (id + " ", 0) == 0 && step.find ("waiting") == std::string::npos && (own.empty() || own.back() != step))
                own.push_back (step);

        EXPECT_EQ (own, (std::vector<std::string> { id + " downloading" + of, id + " verifying" + of, id + " unpacking" + of,
                                                    id + " unpacked" + of, id + " placing" + of }));
        EXPECT_LT (lastAt (id + " unpacked" + of), at ("yoln-rack waiting for permission 2/3")) << "all unpacked before the one question";
    }

    EXPECT_LT (at ("yoln-rack downloading 2/3"), at ("tarvo-verb verifying 1/3")) << "the downloads overlap";
    EXPECT_LT (at ("brevaton-master downloading 3/3"), at ("tarvo-verb verifying 1/3"));
    EXPECT_LT (at ("tarvo-verb unpacked 1/3"), lastAt ("yoln-rack downloading 2/3")) << "unpacked while another still arrives";
    // After the question nothing runs side by side any more: the items are placed one by one in
    // the order they were asked for.
    EXPECT_EQ (std::vector<std::string> (all.end() - 4, all.end()),
               (std::vector<std::string> { "yoln-rack waiting for permission 2/3", "tarvo-verb placing 1/3",
                                           "yoln-rack placing 2/3", "brevaton-master placing 3/3" }));

    for (const auto& id : ids)
    {
        const auto seen = downloadReportsOf (id);
        // An ASSERT, because the code below uses the first and the last of these.
        ASSERT_GE (seen.size(), 4u) << id << ": start, length, at least one share on the way, 100 %";

        int complete = 0;

        for (size_t i = 1; i < seen.size(); ++i)
        {
            const auto& [before, then] = seen[i - 1];
            const auto& [now, at] = seen[i];
            EXPECT_GE (now.done, before.done) << id << " share never goes back";
            complete += now.done == sizes[id] ? 1 : 0;

            // Apart from a step's start, the length arriving and 100 %, a tenth of a second apart.
            if (i >= 2 && now.done < now.total)
                EXPECT_GE (at - then, Pacer::intervalMs) << id << " report " << i;
        }

        EXPECT_EQ (complete, 1) << id << " reaches 100 % once";
        EXPECT_EQ (seen.back().progress.done, sizes[id]);
        EXPECT_EQ (seen.back().progress.total, sizes[id]);

        // About ten a second: the download took at least as long as its reports' spacing says.
        const auto took = seen.back().at - seen.front().at;
        // With an interval of 100 ms, a download of 500 ms may give at most 5 + 4 = 9 reports; the
        // 4 leave room for those that do not wait their turn.
        EXPECT_LE (seen.size(), took / Pacer::intervalMs + 4) << id;
    }

    const auto& last = reports.back().progress;
    EXPECT_EQ (last.phase, "placing");
    EXPECT_EQ (last.index, 3);
    EXPECT_EQ (last.done, last.total);
    EXPECT_GT (last.total, 0);
}

TEST_F (ProgressTest, ACancelDuringASlowDownloadLeavesNoPackageAndNoChange)
{
    server.addPlugin (temp, "tarvo-verb", "2.0.0");
    // 16 << 20 is 16,777,216 bytes of filler and no package, so the test relies on the stop coming
    // before the download is through.
    server.set ("yoln-rack", { std::string (16 << 20, 'z'), std::string (64, 'a') });
    ASSERT_EQ (install ({ { "tarvo-verb", "1.0.0" } }), "");
    // Taken with the first install in place, so the comparison at the end covers the installed
    // bundle as well as the support folder.
    const auto before = treeOf (temp.dir);
    const auto oldVersion = bundleVersion (vst3 ("tarvo-verb"));

    server.addPlugin (temp, "tarvo-verb", "3.0.0");
    server.piece = 16384;
    server.pauseMs = 50;   // 16 MB at 320 KB/s: nearly a minute unless stopped
    reports.clear();
    CancelState cancel;
    // Atomic because the loop below reads it while the batch runs; `outcome` is read only after
    // the join and needs no such care.
    std::atomic<bool> answered { false };
    juce::String outcome;

    std::thread batch ([&] { outcome = install ({ { "tarvo-verb", "3.0.0" }, { "yoln-rack", "3.0.0" } }, &cancel); answered = true; });

    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    // Waits until the big download has begun. The batch ending early or 20 seconds passing also
    // ends the wait, so a failure cannot hang the test.
    while (! answered && juce::Time::getMillisecondCounter() < deadline
           && ! juce::File (downloads.getChildFile ("yoln-rack-3.0.0.zip.part")).existsAsFile())
        juce::Thread::sleep (5);

    // Gives the body time to flow: about four pieces of 16384 bytes, a tiny share of the whole.
    juce::Thread::sleep (200);
    const auto stopped = cancel.cancel();
    const auto askedAt = juce::Time::getMillisecondCounter();
    // No ASSERT stands between the thread's start and this join: returning with a thread that can
    // still be joined would end the whole program.
    batch.join();

    EXPECT_TRUE (stopped) << "the batch was still downloading";
    EXPECT_EQ (outcome, "cancelled");
    // The full body would need about 51 seconds at this speed, so ten seconds tell a real stop
    // from a download that simply finished.
    EXPECT_LT (juce::Time::getMillisecondCounter() - askedAt, 10000u) << "it stopped well before the body was in";
    EXPECT_TRUE (treeOf (downloads).empty()) << "the first package and the second's .part are gone";
    EXPECT_FALSE (staging.getChildFile ("trash").exists());
    EXPECT_EQ (treeOf (temp.dir), before) << "no bundle changed";
    EXPECT_EQ (bundleVersion (vst3 ("tarvo-verb")), oldVersion);
    EXPECT_FALSE (cancel.cancel()) << "nothing runs any more";
}

// The cancel comes from inside the progress callback, so it falls at exactly the chosen moment
// without any waiting or timing.
TEST_F (ProgressTest, ACancelAfterTheLastUnpackStillStopsTheBatchBeforeItChangesAnything)
{
    server.addPlugin (temp, "tarvo-verb", "2.0.0");
    server.addPlugin (temp, "yoln-rack", "2.0.0");
    ASSERT_EQ (install ({ { "tarvo-verb", "2.0.0" }, { "yoln-rack", "2.0.0" } }), "");
    const auto before = treeOf (temp.dir);
    server.addPlugin (temp, "tarvo-verb", "3.0.0");
    server.addPlugin (temp, "yoln-rack", "3.0.0");

    // Every package is in and unpacked, and the batch has not yet begun to place.
    CancelState cancel;
    int unpacked = 0;
    // Stays empty if the moment never comes, which is thus told apart from a cancel that was
    // refused.
    std::optional<bool> stopped;
    manager::BatchControl control;
    control.cancel = &cancel;
    control.progress = [&] (const Progress& p)
    {
        // Counts the items that are unpacked; with two in the batch, the second such report
        // triggers the cancel.
        if (p.phase == manager::phases::unpacked && ++unpacked == p.count)
            stopped = cancel.cancel();
    };

    EXPECT_EQ (manager::installAll (paths, server.origin(), "token", { { "tarvo-verb", "3.0.0" }, { "yoln-rack", "3.0.0" } },
                                    juce::File(), "en", remover, control), "cancelled");
    EXPECT_EQ (stopped, std::optional<bool> (true)) << "the page is told the batch will stop";
    EXPECT_EQ (treeOf (temp.dir), before) << "no bundle changed, no package and no batch folder left";
    EXPECT_EQ (bundleVersion (vst3 ("yoln-rack")), "2.0.0");
}

// The system copy makes the batch call the remover, which gives the test a point after the commit
// from which to try a cancel.
TEST_F (ProgressTest, OnceItUnpacksACancelIsRefusedAndTheBatchFinishes)
{
    server.addPlugin (temp, "tarvo-verb", "3.0.0");
    addSystemCopies (paths, "tarvo-verb");
    CancelState cancel;
    std::optional<bool> stoppedWhileAsking;
    // The old remover is copied into the lambda before the assignment; calling `remover` through
    // the reference would make the lambda call itself without end.
    remover = [&, remove = remover] (const manager::Removal& removal)
    {
        stoppedWhileAsking = cancel.cancel();
        return remove (removal);
    };

    EXPECT_EQ (install ({ { "tarvo-verb", "3.0.0" } }, &cancel), "");
    // False means that the cancel was tried and refused; an empty value would mean that the
    // remover was never called.
    EXPECT_EQ (stoppedWhileAsking, std::optional<bool> (false));
    EXPECT_EQ (bundleVersion (vst3 ("tarvo-verb")), "3.0.0");
}
