#include "BatchSupport.h"
#include "Bridge.h"
#include "DevServer.h"
#include "Support.h"
#include <algorithm>
#include <cstdlib>
#include <optional>

using namespace testing_support;

namespace
{
juce::String json (const juce::var& value)
{
    return testing_support::sortedJson (value);
}

/** The page's long calls end to end: the handler's copies, the worker, the token from the store,
    the origin setting, the events and the answer on the message thread. */
struct InstallBridge : ::testing::Test
{
    InstallBridge()
    {
        ::setenv ("BREVATON_API_ORIGIN", server.origin().toRawUTF8(), 1);
        store.secret = "stored-token";
        host.paths = pathsIn (temp.dir);
        host.later = [this] (manager::Completion complete, manager::Work work)
        {
            manager::later (pool, view.get(), std::move (complete), std::move (work));
        };
        host.laterForScan = [this] (manager::Completion complete, manager::Work work)
        {
            manager::later (scanPool, view.get(), std::move (complete), std::move (work));
        };
        host.openOutside = [] (const juce::String&) {};
        host.emit = [this] (const juce::Identifier& event, const juce::var& payload)
        {
            events.add (event.toString() + " " + json (payload));
            payloads.add (payload);
        };
        host.store = &store;
        functions = manager::nativeFunctions (host);
    }

    ~InstallBridge() override
    {
        call ("cancelInstall", {}, "cleanup");
        waitUntilIdle (pool, 30000);
        waitUntilIdle (scanPool);
        drainMessages();
        ::unsetenv ("BREVATON_API_ORIGIN");
    }

    void call (const juce::String& name, const juce::Array<juce::var>& args, const juce::String& tag)
    {
        for (auto& [n, function] : functions)
            if (n.toString() == name)
                function (args, [this, tag] (juce::var answer) { answers.add (tag + " " + json (answer)); });
    }

    juce::var list (const juce::String& text) const { return juce::JSON::parse (text); }

    juce::File downloads() const { return host.paths.support.getChildFile ("downloads"); }

    TempFolder temp;
    PackageServer server;
    MemoryStore store;
    juce::ThreadPool pool { juce::ThreadPoolOptions{}.withNumberOfThreads (1) };
    juce::ThreadPool scanPool { juce::ThreadPoolOptions{}.withNumberOfThreads (1) };
    std::unique_ptr<juce::Component> view = std::make_unique<juce::Component>();
    manager::BridgeHost host;
    std::vector<std::pair<juce::Identifier, manager::NativeFunction>> functions;
    juce::StringArray answers, events;
    juce::Array<juce::var> payloads;
};
} // namespace

TEST_F (InstallBridge, InstallsTheListWithTheStoredToken)
{
    server.addPlugin (temp, "tarvo-verb", "3.0.0");

    call ("install", { list (R"([{"plugin": "tarvo-verb", "version": "3.0.0"}])") }, "install");
    ASSERT_TRUE (pumpUntil ([&] { return answers.size() == 1; }, 30000));

    EXPECT_EQ (answers[0], "install {\"items\": [{\"ok\": true, \"plugin\": \"tarvo-verb\"}], \"ok\": true}");
    EXPECT_EQ (bundleVersion (host.paths.userVst3.getChildFile ("Tarvo Verb.vst3")), "3.0.0");
    EXPECT_EQ (server.requests(), (std::vector<std::string> { "/v1/download/tarvo-verb/mac" }));
    EXPECT_EQ (server.authorizations(), (std::vector<std::string> { "Bearer stored-token" }));
}

TEST_F (InstallBridge, TheBatchsStepsReachThePageAsEvents)
{
    server.addPlugin (temp, "tarvo-verb", "3.0.0");
    server.addPlugin (temp, "yoln-rack", "2.0.0");
    const auto size = (int) server.get ("yoln-rack").bytes.size();

    call ("install", { list (R"([{"plugin": "tarvo-verb", "version": "3.0.0"}, {"plugin": "yoln-rack", "version": "2.0.0"}])") }, "install");
    ASSERT_TRUE (pumpUntil ([&] { return answers.size() == 1; }, 30000));
    ASSERT_TRUE (answers[0].endsWith ("], \"ok\": true}")) << answers[0];
    ASSERT_FALSE (events.isEmpty());

    // The two downloads run side by side: each plug-in's first event is its own start.
    for (const auto& [name, index] : { std::pair ("tarvo-verb", 1), std::pair ("yoln-rack", 2) })
    {
        const juce::String plugin (name); // a lambda below captures it
        const auto first = std::find_if (payloads.begin(), payloads.end(), [&] (const juce::var& p) { return p["plugin"] == plugin; });
        ASSERT_NE (first, payloads.end()) << plugin;
        EXPECT_EQ (events[(int) (first - payloads.begin())],
                   "installProgress {\"count\": 2, \"done\": 0, \"index\": " + juce::String (index)
                   + ", \"phase\": \"downloading\", \"plugin\": \"" + juce::String (plugin) + "\", \"total\": 0}");
    }

    EXPECT_EQ (events[events.size() - 1], "installProgress {\"count\": 2, \"done\": " + juce::String (size)
                                          + ", \"index\": 2, \"phase\": \"placing\", \"plugin\": \"yoln-rack\", \"total\": " + juce::String (size) + "}");

    for (const auto* plugin : { "tarvo-verb", "yoln-rack" })
    {
        juce::StringArray phases;

        for (const auto& payload : payloads)
            if (payload["plugin"] == plugin)
                phases.addIfNotAlreadyThere (payload["phase"].toString());

        EXPECT_EQ (phases, juce::StringArray ({ "downloading", "verifying", "unpacking", "unpacked", "placing" })) << plugin;
    }
}

TEST_F (InstallBridge, OneFailedItemIsNamedWithItsCodeAndTheOthersAreInstalled)
{
    server.addPlugin (temp, "tarvo-verb", "3.0.0");
    server.addPlugin (temp, "brevaton-master", "3.0.0");

    // The server has no package of yoln-rack: 404.
    call ("install", { list (R"([{"plugin": "tarvo-verb", "version": "3.0.0"}, {"plugin": "yoln-rack", "version": "2.0.0"},
                               {"plugin": "brevaton-master", "version": "3.0.0"}])") }, "install");
    ASSERT_TRUE (pumpUntil ([&] { return answers.size() == 1; }, 30000));

    EXPECT_EQ (answers[0], "install {\"error\": \"not_available\", \"items\": ["
                           "{\"ok\": true, \"plugin\": \"tarvo-verb\"}, "
                           "{\"error\": \"not_available\", \"ok\": false, \"plugin\": \"yoln-rack\"}, "
                           "{\"ok\": true, \"plugin\": \"brevaton-master\"}], \"ok\": false}");
    EXPECT_EQ (bundleVersion (host.paths.userVst3.getChildFile ("Tarvo Verb.vst3")), "3.0.0");
    EXPECT_EQ (bundleVersion (host.paths.userVst3.getChildFile ("Brevaton Master.vst3")), "3.0.0");
    EXPECT_TRUE (events.contains ("installProgress {\"count\": 3, \"done\": 0, \"error\": \"not_available\", \"index\": 2, "
                                  "\"phase\": \"failed\", \"plugin\": \"yoln-rack\", \"total\": 0}"))
        << events.joinIntoString ("\n");
    EXPECT_TRUE (treeOf (downloads()).empty());
}

TEST_F (InstallBridge, CancelInstallAnswersAtOnceAndTheBatchStops)
{
    server.addPlugin (temp, "tarvo-verb", "3.0.0");
    server.set ("yoln-rack", { std::string (16 << 20, 'z'), std::string (64, 'a') });
    server.piece = 16384;
    server.pauseMs = 50;

    call ("cancelInstall", {}, "idle");
    call ("install", { list (R"([{"plugin": "tarvo-verb", "version": "3.0.0"}, {"plugin": "yoln-rack", "version": "2.0.0"}])") }, "install");

    const auto secondIsArriving = [&]
    {
        for (const auto& p : payloads)
            if (p["plugin"] == "yoln-rack" && p["phase"] == "downloading" && (juce::int64) p["done"] > 0)
                return true;

        return false;
    };
    ASSERT_TRUE (pumpUntil (secondIsArriving, 20000));

    call ("cancelInstall", { "ignored", 3 }, "cancel");
    EXPECT_EQ (answers, juce::StringArray ({ "idle false", "cancel true" })) << "answered before the batch has ended";

    ASSERT_TRUE (pumpUntil ([&] { return answers.size() == 3; }, 10000));
    EXPECT_EQ (answers[2], "install {\"error\": \"cancelled\", \"items\": ["
                           "{\"error\": \"cancelled\", \"ok\": false, \"plugin\": \"tarvo-verb\"}, "
                           "{\"error\": \"cancelled\", \"ok\": false, \"plugin\": \"yoln-rack\"}], \"ok\": false}");

    call ("cancelInstall", {}, "after");
    EXPECT_EQ (answers[3], "after false");
    EXPECT_TRUE (treeOf (downloads()).empty());
    EXPECT_FALSE (host.paths.userVst3.getChildFile ("Tarvo Verb.vst3").exists()) << "nothing was placed";
}

#ifdef BREVATON_DEVSERVER_PATH
TEST_F (InstallBridge, CheckForUpdatesAnswersAtOnceWhileABatchDownloads)
{
    DevServer slow { temp };
    ::setenv ("BREVATON_API_ORIGIN", slow.origin.toRawUTF8(), 1);
    store.secret = slow.signIn();
    constexpr juce::int64 mb = 1000 * 1000;
    slow.packageSize ("tarvo-verb", 20 * mb);
    // Twenty seconds for the package.
    slow.call ("/control/throttle", manager::object ({ { "bytesPerConnection", 1 * mb } }));
    host.paths.userVst3.getChildFile ("Yoln Rack.vst3").createDirectory();

    call ("install", { list (R"([{"plugin": "tarvo-verb", "version": "9"}])") }, "install");
    const auto arriving = [&]
    {
        for (const auto& p : payloads)
            if (p["phase"] == "downloading" && (juce::int64) p["done"] > 0)
                return true;

        return false;
    };
    ASSERT_TRUE (pumpUntil (arriving, 20000));

    const auto asked = juce::Time::getMillisecondCounter();
    call ("installed", {}, "installed");
    ASSERT_TRUE (pumpUntil ([&] { return answers.size() == 1; }, 5000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - asked, 1000u);
    EXPECT_EQ (answers[0], "installed {\"yoln-rack\": \"0\"}") << "answered while the batch still runs";
}
#endif

TEST_F (InstallBridge, AManualsDownloadReachesThePageAsEvents)
{
    const auto pdf = std::string ("%PDF-1.4\n") + std::string (300000, 'p');
    LocalServer manuals ([&] (httplib::Server& s)
    {
        s.Get ("/v1/manual/tarvo", [&] (const httplib::Request&, httplib::Response& response)
        {
            // A claim that does not match: nothing is cached, so nothing opens.
            response.set_header ("x-sha256", std::string (64, '0'));
            response.set_content (pdf, "application/pdf");
        });
    });
    ::setenv ("BREVATON_API_ORIGIN", manuals.origin().toRawUTF8(), 1);

    call ("openManual", { "tarvo" }, "manual");
    ASSERT_TRUE (pumpUntil ([&] { return answers.size() == 1; }, 30000));

    EXPECT_EQ (answers[0], "manual {\"error\": \"not_available\", \"ok\": false}");
    ASSERT_FALSE (events.isEmpty());
    EXPECT_EQ (events[0], "manualProgress {\"done\": 0, \"line\": \"tarvo\", \"phase\": \"downloading\", \"total\": "
                          + juce::String ((int) pdf.size()) + "}");
    EXPECT_EQ (events[events.size() - 1], "manualProgress {\"done\": " + juce::String ((int) pdf.size())
                                          + ", \"line\": \"tarvo\", \"phase\": \"downloading\", \"total\": " + juce::String ((int) pdf.size()) + "}");
}

TEST_F (InstallBridge, EventsAfterTheFunctionsAreGoneAreDropped)
{
    server.addPlugin (temp, "tarvo-verb", "3.0.0");
    juce::WaitableEvent gate;
    manager::later (pool, view.get(), [] (juce::var) {}, [&] { gate.wait(); return juce::var(); });

    call ("install", { list (R"([{"plugin": "tarvo-verb", "version": "3.0.0"}])") }, "install");
    functions.clear();
    gate.signal();
    ASSERT_TRUE (waitUntilIdle (pool, 30000));
    drainMessages();

    EXPECT_EQ (bundleVersion (host.paths.userVst3.getChildFile ("Tarvo Verb.vst3")), "3.0.0") << "the batch ran";
    EXPECT_TRUE (events.isEmpty());
}

TEST_F (InstallBridge, TheOldCopiesGoAfterTheAnswerAndBeforeTheNextJob)
{
    // As the view queues it, with the worker held between the answer and what comes after it.
    juce::WaitableEvent afterAnswer;
    host.laterThen = [this, &afterAnswer] (manager::Completion complete, manager::Work work, manager::Afterwards afterwards)
    {
        manager::later (pool, view.get(), std::move (complete), std::move (work),
                        [&afterAnswer, afterwards] { afterAnswer.wait(); afterwards(); });
    };
    functions = manager::nativeFunctions (host);
    const auto trash = host.paths.support.getChildFile ("staging/trash");

    server.addPlugin (temp, "tarvo-verb", "3.0.0");
    call ("install", { list (R"([{"plugin": "tarvo-verb", "version": "3.0.0"}])") }, "first");
    afterAnswer.signal();
    ASSERT_TRUE (waitUntilIdle (pool, 30000));
    afterAnswer.reset();

    server.addPlugin (temp, "tarvo-verb", "3.1.0");
    call ("install", { list (R"([{"plugin": "tarvo-verb", "version": "3.1.0"}])") }, "update");

    for (auto waited = 0; waited < 30000 && ! answers.joinIntoString ("\n").contains ("update"); waited += 5)
    {
        drainMessages();
        juce::Thread::sleep (5);
    }

    // Answered with the new bundles in place and the old ones still in the trash, to be deleted.
    ASSERT_TRUE (answers.joinIntoString ("\n").contains (R"(update {"items")")) << answers.joinIntoString ("\n");
    EXPECT_TRUE (answers[answers.size() - 1].contains (R"("ok": true)")) << answers.joinIntoString ("\n");
    EXPECT_EQ (bundleVersion (host.paths.userVst3.getChildFile ("Tarvo Verb.vst3")), "3.1.0");
    const auto doomed = treeOf (trash);
    EXPECT_EQ (std::count_if (doomed.begin(), doomed.end(), [] (const std::string& name)
                              { return name.find ('/') == std::string::npos && juce::String (name).endsWith (".gone"); }), 2)
        << ::testing::PrintToString (doomed);

    std::optional<std::vector<std::string>> trashAtNextJob;
    manager::later (pool, view.get(), [] (juce::var) {}, [&] { trashAtNextJob = treeOf (trash); return juce::var(); });
    afterAnswer.signal();
    ASSERT_TRUE (waitUntilIdle (pool, 30000));
    drainMessages();

    ASSERT_TRUE (trashAtNextJob.has_value());
    EXPECT_EQ (*trashAtNextJob, std::vector<std::string>()) << "the next job waits for the old copies to go";
    EXPECT_FALSE (trash.exists());
}
