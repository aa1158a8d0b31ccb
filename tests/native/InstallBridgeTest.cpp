#include "BatchSupport.h"
#include "Bridge.h"
#include "Support.h"
#include <cstdlib>

using namespace testing_support;

// The page's `install` call end to end: the handler's copies, the worker, the token from the
// store, the origin setting and the answer on the message thread.
TEST (InstallBridge, InstallsTheListWithTheStoredToken)
{
    TempFolder temp;
    PackageServer server;
    server.addPlugin (temp, "tarvo-verb", "3.0.0");
    ::setenv ("BREVATON_API_ORIGIN", server.origin().toRawUTF8(), 1);

    MemoryStore store;
    store.secret = "stored-token";
    juce::ThreadPool pool { juce::ThreadPoolOptions{}.withNumberOfThreads (1) };
    auto view = std::make_unique<juce::Component>();

    manager::BridgeHost host;
    host.paths = pathsIn (temp.dir);
    host.later = [&] (manager::Completion complete, manager::Work work)
    {
        manager::later (pool, view.get(), std::move (complete), std::move (work));
    };
    host.openOutside = [] (const juce::String&) {};
    host.store = &store;

    juce::StringArray answers;
    for (auto& [name, function] : manager::nativeFunctions (host))
        if (name.toString() == "install")
            function ({ juce::JSON::parse (R"([{"plugin": "tarvo-verb", "version": "3.0.0"}])") },
                      [&] (juce::var answer) { answers.add (juce::JSON::toString (answer, true)); });

    ASSERT_TRUE (pumpUntil ([&] { return answers.size() == 1; }, 30000));
    ::unsetenv ("BREVATON_API_ORIGIN");

    EXPECT_EQ (answers[0], "{\"ok\": true}");
    EXPECT_EQ (bundleVersion (host.paths.userVst3.getChildFile ("Tarvo Verb.vst3")), "3.0.0");
    EXPECT_EQ (server.requests(), (std::vector<std::string> { "/v1/download/tarvo-verb/mac" }));
    EXPECT_EQ (server.authorizations(), (std::vector<std::string> { "Bearer stored-token" }));
}
