// A batch against the real development server, each connection held to a rate as content
// networks do: downloads side by side, unpacking while the rest arrive, and what the first
// failure and a stop leave behind.
#include "BatchSupport.h"
#include "Batch.h"
#include "DevServer.h"
#include "Preferences.h"
#include "Records.h"
#include <set>

#ifdef BREVATON_DEVSERVER_PATH

using namespace testing_support;

namespace
{
constexpr juce::int64 mb = 1000 * 1000;

struct ParallelBatchTest : ::testing::Test
{
    TempFolder temp;
    manager::Paths paths = pathsIn (temp.dir);
    DevServer server { temp };
    juce::String token = server.signIn();
    juce::File downloads = paths.support.getChildFile ("downloads");
    juce::File staging = paths.support.getChildFile ("staging");
    const std::vector<manager::Item> five { { "brevaton-master", "9" }, { "brevaton-dyneq", "9" }, { "brevaton-strip", "9" },
                                            { "tarvo-verb", "9" }, { "tarvo-delay", "9" } };

    std::mutex lock;
    std::vector<manager::Progress> reports;
    std::function<void (const manager::Progress&)> onReport;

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
        const auto noRemoval = [] (const manager::Removal&) { return juce::String ("install_failed"); };
        return manager::installAll (paths, server.origin, token, items, juce::File(), "en", noRemoval, control);
    }

    /** The person's plug-in folders as they stand, every file with its content. */
    std::map<std::string, juce::String> pluginFolders() const
    {
        std::map<std::string, juce::String> files;

        for (const auto& folder : { paths.userComponents, paths.userVst3 })
            for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
                files[file.getRelativePathFrom (temp.dir).toStdString()] = file.loadFileAsString();

        return files;
    }

    void throttle (juce::int64 perConnection)
    {
        server.call ("/control/throttle", manager::object ({ { "bytesPerConnection", perConnection } }));
    }

    std::vector<std::string> batchFolders() const
    {
        std::vector<std::string> left;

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
        if (p.phase == manager::phases::downloading)
            arriving.insert (p.plugin);
        else
            arriving.erase (p.plugin);

        mostAtOnce = std::max (mostAtOnce, arriving.size());
        unpackedWhileOthersArrive = unpackedWhileOthersArrive || (p.phase == manager::phases::unpacked && ! arriving.empty());
    };

    ASSERT_EQ (install (five), "");

    EXPECT_EQ (mostAtOnce, 4u) << "four at once, never more";
    EXPECT_TRUE (unpackedWhileOthersArrive);

    for (const auto& item : five)
    {
        const auto name = manager::findPlugin (item.plugin)->name;
        EXPECT_TRUE (paths.userVst3.getChildFile (name + ".vst3/Contents/Info.plist").existsAsFile()) << name;
        EXPECT_TRUE (paths.userComponents.getChildFile (name + ".component/Contents/Resources/filler.bin").existsAsFile()) << name;
    }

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

    server.call ("/control/fault", manager::object ({ { "plugin", "brevaton-dyneq" }, { "fault", "unavailable" } }));
    throttle (1 * mb);

    std::vector<juce::String> outcomes;
    EXPECT_EQ (install (five, nullptr, &outcomes), "not_available");
    EXPECT_EQ (outcomes, (std::vector<juce::String> { "", "not_available", "", "", "" }));

    for (const auto& item : five)
    {
        const auto name = manager::findPlugin (item.plugin)->name;
        EXPECT_EQ (paths.userVst3.getChildFile (name + ".vst3").isDirectory(), item.plugin != "brevaton-dyneq") << name;
        EXPECT_EQ (paths.userComponents.getChildFile (name + ".component").isDirectory(), item.plugin != "brevaton-dyneq") << name;
    }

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

    throttle (1 * mb);
    onReport = [&] (const manager::Progress& p)
    {
        if (p.plugin == "brevaton-master" && p.phase == manager::phases::verifying)
            server.call ("/control/sessions/end", manager::object ({ { "all", true } }));
    };

    const auto started = juce::Time::getMillisecondCounter();
    std::vector<juce::String> outcomes;
    EXPECT_EQ (install (five, nullptr, &outcomes), "unauthorized");
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u) << "the running downloads were stopped, not waited for";
    EXPECT_EQ (outcomes, (std::vector<juce::String> { "", "unauthorized", "unauthorized", "unauthorized", "unauthorized" }));
    EXPECT_TRUE (paths.userVst3.getChildFile ("Brevaton Master.vst3").isDirectory());
    EXPECT_FALSE (paths.userVst3.getChildFile ("Brevaton DynEQ.vst3").exists());
    EXPECT_TRUE (batchFolders().empty());

    const auto left = treeOf (downloads);
    EXPECT_EQ (std::count_if (left.begin(), left.end(), [] (const std::string& n) { return juce::String (n).endsWith (".zip"); }), 0);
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
        server.call ("/control/version", manager::object ({ { "plugin", item.plugin }, { "version", "9.9.9" } }));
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

    juce::String outcome;
    juce::uint32 stoppedAt = 0;
    std::thread batch ([&] { outcome = install (five, &cancel); stoppedAt = juce::Time::getMillisecondCounter(); });

    ASSERT_TRUE (firstUnpacked.wait (20000)) << "the small first package was unpacked while the rest arrive";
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
    EXPECT_TRUE (treeOf (staging.getChildFile ("trash")).empty());
    EXPECT_TRUE (treeOf (downloads).empty()) << "no package and no part";
}

#endif
