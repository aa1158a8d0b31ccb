/*
 * Tests the native functions that the web page calls, without a web view: their answers, their
 * order, the threads they work on and how they treat bad input. A call either answers before it
 * returns or goes through later(), which runs the work on a pool and delivers the answer as a
 * message. Tests therefore pump the message loop before they look at delayed answers. Batches and
 * the token store have separate one-thread pools, so each keeps its order and neither waits for
 * the other. The API origin comes from an environment variable shared by the whole process, so a
 * test that sets it must unset it again.
 */
#include "Bridge.h"
#include "Preferences.h"
#include "Support.h"
#include <atomic>
#include <cstdlib>
#include <set>

using namespace manager;
using testing_support::drainMessages;
using testing_support::MemoryStore;
using testing_support::pumpUntil;
using testing_support::TempComputer;
using testing_support::waitUntilIdle;

namespace
{
// Sorted keys give each record a single spelling, so answers can be compared as text whatever
// order their properties were set in.
juce::String json (const juce::var& value)
{
    return testing_support::sortedJson (value);
}

/** The bridge's functions over a temporary computer, an in-memory store and a one-thread pool,
    without a web view. */
class Bridge : public testing::Test
{
protected:
    // A value set in the developer's shell would change the origin that config answers, so it is
    // cleared before each test.
    Bridge()
    {
        ::unsetenv ("BREVATON_API_ORIGIN");
        functions = makeFunctions (false);
    }

    std::vector<std::pair<juce::Identifier, NativeFunction>> makeFunctions (bool readTokenAhead)
    {
        BridgeHost host;
        host.paths = computer.paths;
        // The view is looked up at each call, and the lambda reaches it through the fixture, so
        // the fixture must outlive the functions made here.
        host.later = [this] (Completion complete, Work work) { later (pool, view.get(), std::move (complete), std::move (work)); };
        host.laterForStore = [this] (Completion complete, Work work) { later (storePool, view.get(), std::move (complete), std::move (work)); };
        host.openOutside = [this] (const juce::String& address) { opened.add (address); };
        host.zoomPage = [this] (double factor) { zooms.push_back (factor); };
        host.store = &store;
        // When set, one read of the token starts as the functions are made, before the page asks
        // for it.
        host.readTokenAhead = readTokenAhead;
        return nativeFunctions (std::move (host));
    }

    ~Bridge() override
    {
        // Signalled first: a test may end with the worker still blocked, and waiting for the pool
        // would then not finish. The messages are drained last, while the members that the answers
        // write to still exist.
        gate.signal();
        waitUntilIdle (pool);
        waitUntilIdle (storePool);
        drainMessages();
    }

    NativeFunction& function (const juce::String& name)
    {
        for (auto& [n, f] : functions)
            if (n.toString() == name)
                return f;

        // An unknown name fails the test but yields a function that does nothing, so the test goes
        // on instead of crashing. No answer comes from it, so a wait for one ends in a second
        // failure.
        ADD_FAILURE() << "no native function " << name;
        static NativeFunction none = [] (const juce::Array<juce::var>&, Completion) {};
        return none;
    }

    /** Calls a function and records its answers under `tag`. */
    void call (const juce::String& name, const juce::Array<juce::var>& args, const juce::String& tag)
    {
        // The tag tells the answers of different calls apart in one shared list. Functions that
        // answer at once add theirs before this returns, the others only when messages are
        // handled.
        function (name) (args, [this, tag] (juce::var answer) { answers.add (tag + " " + json (answer)); });
    }

    /** Blocks the worker thread until `gate` is signalled. */
    void blockWorker()
    {
        // The blocking job answers like any other and adds "gate" to the list, so tests that count
        // answers must allow for one more.
        later (pool, view.get(), [this] (juce::var) { answers.add ("gate"); }, [this] { gate.wait(); return juce::var(); });
    }

    TempComputer computer;
    MemoryStore store;
    // Held by pointer so that a test can destroy it while work is pending, as happens when the
    // window goes away.
    std::unique_ptr<juce::Component> view = std::make_unique<juce::Component>();
    // A single thread is what makes jobs run one at a time and in the order of the calls.
    juce::ThreadPool pool { juce::ThreadPoolOptions{}.withNumberOfThreads (1) };
    juce::ThreadPool storePool { juce::ThreadPoolOptions{}.withNumberOfThreads (1) };
    // Resets itself once a waiting thread is released, so one signal frees one blocked worker.
    juce::WaitableEvent gate;
    std::vector<std::pair<juce::Identifier, NativeFunction>> functions;
    juce::StringArray answers, opened;
    std::vector<double> zooms;
};
} // namespace

TEST (Outcome, Records)
{
    // An empty code means success and leaves out the error property. Any other code is passed on
    // as the error.
    EXPECT_EQ (json (outcome ("")), "{\"ok\": true}");
    EXPECT_EQ (json (outcome ("network")), "{\"error\": \"network\", \"ok\": false}");
    EXPECT_EQ (json (object ({ { "z", 1 }, { "a", "x" } })), "{\"a\": \"x\", \"z\": 1}");
}

TEST (ApiOrigin, OnlySafeOriginsOverrideTheDefault)
{
    const juce::String fallback = "https://account.brevaton.audio";
    const std::pair<const char*, juce::String> cases[] {
        { "", fallback },
        { "https://staging.brevaton.audio", "https://staging.brevaton.audio" },
        { "https://staging.brevaton.audio/", "https://staging.brevaton.audio" },
        { " https://api.example.test:8443 \n", "https://api.example.test:8443" },
        { "https://[2001:db8::1]:443", "https://[2001:db8::1]:443" },
        { "http://127.0.0.1:8787", "http://127.0.0.1:8787" },
        { "http://localhost:3000/", "http://localhost:3000" },
        { "http://[::1]:9000", "http://[::1]:9000" },
        { "http://127.0.0.1", "http://127.0.0.1" },
        // The token would cross the network in the clear.
        { "http://account.brevaton.audio", fallback },
        { "http://192.168.1.20:8787", fallback },
        { "http://localhost.example.test", fallback },
        { "http://127.0.0.1.example.test", fallback },
        // Not an origin.
        { "ftp://files.brevaton.audio", fallback },
        { "file:///etc", fallback },
        { "https://", fallback },
        { "https://host/v1", fallback },
        { "https://host?x=1", fallback },
        { "https://host#frag", fallback },
        { "https://user:pw@host", fallback },
        { "http://evil.test@127.0.0.1", fallback },
        { "https://host:", fallback },
        { "https://host:99999", fallback },
        { "https://host:80a", fallback },
        { "https://ho st", fallback },
        { "https://a..b", fallback },
        { "https://host//", fallback },
        { "account.brevaton.audio", fallback },
        { "garbage", fallback },
    };

    for (const auto& [value, expected] : cases)
        EXPECT_EQ (apiOriginFrom (value), expected) << '"' << value << '"';
}

TEST_F (Bridge, ConfigAnswersOriginVersionAndTheCurrentLanguageAndZoom)
{
    call ("setLanguage", { "pt" }, "set");
    call ("config", {}, "config");
    call ("setLanguage", { "en" }, "set");
    call ("setZoom", { 1.25 }, "set");
    // The extra argument must make no difference to the answer.
    call ("config", { "ignored" }, "config");

    ::setenv ("BREVATON_API_ORIGIN", "http://127.0.0.1:8787/", 1);
    // The functions were made before the variable was set, so this shows that the origin is read
    // at each call. Its final slash is missing from the answer.
    call ("config", {}, "config");
    ::unsetenv ("BREVATON_API_ORIGIN");

    EXPECT_EQ (answers, juce::StringArray ({
        "set true",
        "config {\"api\": \"https://account.brevaton.audio\", \"email\": \"\", \"held\": [], \"lang\": \"pt\", \"version\": \"" JUCE_APPLICATION_VERSION_STRING "\", \"zoom\": 1.0}",
        "set true",
        "set true",
        "config {\"api\": \"https://account.brevaton.audio\", \"email\": \"\", \"held\": [], \"lang\": \"en\", \"version\": \"" JUCE_APPLICATION_VERSION_STRING "\", \"zoom\": 1.25}",
        "config {\"api\": \"http://127.0.0.1:8787\", \"email\": \"\", \"held\": [], \"lang\": \"en\", \"version\": \"" JUCE_APPLICATION_VERSION_STRING "\", \"zoom\": 1.25}" }));
}

TEST_F (Bridge, AZoomKeptIsAppliedToThePageAndARefusedOneIsNot)
{
    // The limits themselves count as valid: 0.5 and 4 pass, 0.25 and 4.5 do not. The text "2" and
    // a missing value are refused as well, without being converted.
    for (const auto& factor : { juce::var (4), juce::var (0.5), juce::var (4.5), juce::var ("2"), juce::var (0.25), juce::var(), juce::var (2.5) })
        call ("setZoom", { factor }, "set");

    EXPECT_EQ (zooms, (std::vector<double> { 4.0, 0.5, 2.5 }));
    // The last valid factor is the one kept: the refused values between 0.5 and 2.5 neither
    // reached the page nor replaced it.
    EXPECT_EQ (zoom (computer.paths), 2.5);
}

TEST_F (Bridge, TheLastEmailIsRememberedOnlyAsOneShortLine)
{
    const auto file = computer.paths.support.getChildFile ("email");
    // The order matters, as a refused value must leave the one from the case before. The long case
    // has 250 + 5 = 255 characters. An empty text is valid and clears the address.
    const std::vector<std::pair<juce::var, juce::String>> cases {
        { "ana@example.com", "ana@example.com" },
        { "  bo@example.com \n", "bo@example.com" },
        { "two\nlines@example.com", "bo@example.com" },        // refused: the last one stays
        { juce::String::repeatedString ("a", 250) + "@x.io", "bo@example.com" },
        { 42, "bo@example.com" },
        { "", "" },                                                // forgets it
    };

    for (const auto& [given, kept] : cases)
    {
        answers.clear();
        call ("rememberEmail", { given }, "r");
        call ("config", {}, "c");
        ASSERT_EQ (answers.size(), 2) << given.toString();
        // The answer is true even for a refused address, so the page cannot tell from it whether
        // the address was kept. Only config shows that.
        EXPECT_EQ (answers[0], "r true");
        // The answer starts with the tag "c", so the text after the first space is what gets
        // parsed.
        EXPECT_EQ (juce::JSON::parse (answers[1].fromFirstOccurrenceOf (" ", false, false))["email"], juce::var (kept)) << answers[1];
    }

    // What is on disk is outside input all the same: only a plausible address with nothing hidden
    // in it is put into the field.
    const auto fromUtf8 = [] (const char* text) { return juce::String::fromUTF8 (text); };
    // The zero-width case is split into two literals because the "a" after the escape is a
    // hexadecimal digit and would be read as part of it.
    const std::vector<std::pair<juce::String, juce::String>> onDisk {
        { juce::String::repeatedString ("x@y.z ", 500), "" },
        { "a@b.c\nd@e.f", "" },
        { fromUtf8 ("ana\x1b[2J\xe2\x80\xaemoc.elpmaxe@"), "" },     // an escape sequence, a right-to-left override
        { fromUtf8 ("ana@example.com\xe2\x80\x8f"), "" },           // a right-to-left mark
        { fromUtf8 ("an\xe2\x80\x8b" "a@example.com"), "" },        // a zero-width space
        { "ana@example.com\x7f", "" },
        { "ana example@example.com", "" },
        { "@example.com", "" },
        { "ana@", "" },
        { "ana@localhost", "" },
        { "ana@example..com", "" },
        { "ana@b@example.com", "" },
        { "no address", "" },
        { " ana@example.com\n", "ana@example.com" },
        { fromUtf8 ("jos\xc3\xa9@exemplo.com.br"), fromUtf8 ("jos\xc3\xa9@exemplo.com.br") },
    };

    for (const auto& [text, expected] : onDisk)
    {
        // Written without a byte-order mark and with line ends left as they are, so the file holds
        // exactly the text of the case.
        ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
        // The escape character is replaced in the message, so that a failing case does not send a
        // control sequence to the terminal.
        EXPECT_EQ (manager::rememberedEmail (computer.paths), expected) << text.replace ("\x1b", "\\e");
    }

    // Nor is such a text kept when the page gives it.
    call ("rememberEmail", { fromUtf8 ("ana\xe2\x80\xae@example.com") }, "r");
    EXPECT_EQ (manager::rememberedEmail (computer.paths), fromUtf8 ("jos\xc3\xa9@exemplo.com.br"));

    EXPECT_FALSE (file.loadFileAsString().contains ("password"));
}

TEST_F (Bridge, NotifyShowsOnlyWhileTheWindowIsNotActive)
{
    bool active = true;
    juce::StringArray shown;
    BridgeHost host;
    host.paths = computer.paths;
    // Drops the work it is given. That is enough here, as notify answers at once and needs no
    // worker.
    host.later = [] (Completion, Work) {};
    host.openOutside = [] (const juce::String&) {};
    host.store = &store;
    // Asked again at each notify, so changing the variable between two calls is enough to switch
    // the behaviour.
    host.windowActive = [&] { return active; };
    host.notify = [&] (const juce::String& title, const juce::String& body) { shown.add (title + " | " + body); return true; };
    auto own = nativeFunctions (std::move (host));
    auto& notify = std::find_if (own.begin(), own.end(), [] (auto& f) { return f.first.toString() == "notify"; })->second;
    juce::StringArray got;
    const auto record = [&] (juce::var answer) { got.add (json (answer)); };

    notify ({ "Tarvo Verb is installed", "Brevaton Access" }, record);
    active = false;
    notify ({ "Tarvo Verb is installed", "Brevaton Access" }, record);
    notify ({}, record);
    notify ({ juce::String::repeatedString ("t", 300), juce::String::repeatedString ("b", 500) }, record);

    // In order: refused because the window is active, shown, refused because there is no text, and
    // shown with its text shortened.
    EXPECT_EQ (got, juce::StringArray ({ "false", "true", "false", "true" }));
    ASSERT_EQ (shown.size(), 2);
    EXPECT_EQ (shown[0], "Tarvo Verb is installed | Brevaton Access");
    // Long texts are cut, not refused: 300 characters of title become 200, and 500 of body become
    // 400.
    EXPECT_EQ (shown[1], juce::String::repeatedString ("t", 200) + " | " + juce::String::repeatedString ("b", 400));
}

TEST_F (Bridge, TheNotificationSaysWhatTheLastBatchInstalled)
{
    // Read anew by each install call, so a later assignment changes how the next batch ends.
    juce::var batchAnswer = outcome ("");
    juce::StringArray shown;
    BridgeHost host;
    host.paths = computer.paths;
    // The batch answers at once with whatever the case sets; its work is not run.
    host.later = [&] (Completion complete, Work) { complete (batchAnswer); };
    host.openOutside = [] (const juce::String&) {};
    host.store = &store;
    host.windowActive = [] { return false; };
    host.notify = [&] (const juce::String& title, const juce::String& body) { shown.add (title + " | " + body); return true; };
    auto own = nativeFunctions (std::move (host));
    const auto named = [&] (const char* name) -> NativeFunction&
    {
        return std::find_if (own.begin(), own.end(), [name] (auto& f) { return f.first.toString() == name; })->second;
    };
    const auto ignore = [] (juce::var) {};
    const auto item = [] (const char* plugin, const char* version) { return object ({ { "plugin", plugin }, { "version", version } }); };
    // Two entries test the clean-up: the spaces around " 1.1.0 " must be trimmed, and "no-such" is
    // not in the catalogue and must not appear in the list of what was installed.
    const juce::var two (juce::Array<juce::var> { item ("tarvo-verb", "3.2.0"), item ("yoln-rack", " 1.1.0 "), item ("no-such", "1") });

    named ("setLanguage") ({ "en" }, ignore);
    // No batch has run yet, so there is nothing to list and the body stays as the page gave it.
    named ("notify") ({ "Nothing installed yet", "Brevaton Access" }, ignore);
    named ("install") ({ two }, ignore);
    named ("notify") ({ "2 plugins updated", "Brevaton Access" }, ignore);
    // An empty body is filled in just like the standard one. The list is still there after the
    // first notification, so showing it does not use it up.
    named ("notify") ({ "2 plugins updated", "" }, ignore);
    named ("setLanguage") ({ "pt" }, ignore);
    // The sentence is built when the notification is shown: the batch ran while the language was
    // English, yet the text is Portuguese.
    named ("notify") ({ "2 plugins atualizados", "Brevaton Access" }, ignore);
    // The page's own words pass as they are.
    named ("notify") ({ "Tarvo Verb", "the page's own text" }, ignore);
    // A batch that failed installed nothing to tell of.
    batchAnswer = outcome ("network");
    named ("install") ({ juce::var (juce::Array<juce::var> { item ("tarvo-verb", "3.2.0") }) }, ignore);
    // The failed batch has cleared the earlier list. If it were kept, this message would claim the
    // two plug-ins of the first batch as newly installed.
    named ("notify") ({ "Tarvo Verb: the installation did not complete", "Brevaton Access" }, ignore);

    const juce::String portuguese = juce::String::fromUTF8 ("2 plugins atualizados | J\xc3\xa1 nas suas pastas de plugins: Tarvo Verb 3.2.0, Yoln Rack 1.1.0.");
    juce::StringArray expected { "Nothing installed yet | Brevaton Access",
                                 "2 plugins updated | Now in your plugin folders: Tarvo Verb 3.2.0, Yoln Rack 1.1.0.",
                                 "2 plugins updated | Now in your plugin folders: Tarvo Verb 3.2.0, Yoln Rack 1.1.0." };
    expected.add (portuguese);
    expected.add ("Tarvo Verb | the page's own text");
    expected.add ("Tarvo Verb: the installation did not complete | Brevaton Access");
    EXPECT_EQ (shown, expected);

}

TEST_F (Bridge, OpenUrlPassesTheFirstArgumentAsTextAndAnswersTrue)
{
    // Without an argument nothing is handed on, yet the answer is still true. That is why four
    // calls leave only three addresses below.
    call ("openUrl", {}, "a");
    call ("openUrl", { 42 }, "b");
    call ("openUrl", { "mailto:someone@brevaton.audio" }, "c");
    call ("openUrl", { "https://brevaton.audio/help", "second" }, "d");

    EXPECT_EQ (answers, juce::StringArray ({ "a true", "b true", "c true", "d true" }));
    // The number 42 arrives as text, and a second argument is ignored.
    EXPECT_EQ (opened, juce::StringArray ({ "42", "mailto:someone@brevaton.audio", "https://brevaton.audio/help" }));
}

TEST_F (Bridge, TokenFunctionsUseTheStoreOffTheMessageThreadInCallOrder)
{
    // A batch holds the worker: the store's calls do not wait for it.
    blockWorker();
    call ("getToken", {}, "get");
    call ("setToken", { "tok" }, "set");
    call ("getToken", {}, "get");
    // Setting an empty value removes the token, so the next read answers null again.
    call ("setToken", { juce::var() }, "set");
    call ("getToken", {}, "get");

    // Certain even if the store has already finished its work: answers are added on the message
    // thread, and no message has been handled yet.
    EXPECT_TRUE (answers.isEmpty());
    ASSERT_TRUE (pumpUntil ([this] { return answers.size() == 5; }));
    // The five calls share one thread, so each read sees just the writes that were called before
    // it. The blocked batch worker has not answered, so "gate" is missing here.
    EXPECT_EQ (answers, juce::StringArray ({ "get null", "set true", "get \"tok\"", "set true", "get null" }));
    EXPECT_FALSE (store.usedOnMessageThread.load());
}

TEST_F (Bridge, TheTokenReadAheadAnswersOnlyThePagesFirstAskAndNoAskAfterAWrite)
{
    store.secret = "at start";
    // Replaces the functions made in the constructor, which do not read ahead. The secret must be
    // set before this, because the read starts at once.
    functions = makeFunctions (true);
    // Waits until the read has happened. Changing the secret any earlier could let the read ahead
    // pick up the new value.
    ASSERT_TRUE (pumpUntil ([this] { return store.reads.load() == 1; }));

    // Changed outside after the read ahead: the first ask still gets the read, the next reads again.
    store.secret = "changed";
    call ("getToken", {}, "get");
    ASSERT_TRUE (pumpUntil ([this] { return answers.size() == 1; }));
    // Still one read, so the first answer came from the value read ahead and the store was not
    // asked again.
    EXPECT_EQ (store.reads.load(), 1);
    call ("getToken", {}, "get");
    ASSERT_TRUE (pumpUntil ([this] { return answers.size() == 2; }));
    EXPECT_EQ (answers, juce::StringArray ({ "get \"at start\"", "get \"changed\"" }));
    EXPECT_EQ (store.reads.load(), 2);

    // A write before the first ask: the ask reads what was written, never the older read.
    answers.clear();
    store.secret = "at start";
    functions = makeFunctions (true);
    // Nothing waits for the read ahead this time. Whether or not it has finished, the write makes
    // its result out of date, and the next ask has to go to the store.
    call ("setToken", { "signed in" }, "set");
    call ("getToken", {}, "get");
    ASSERT_TRUE (pumpUntil ([this] { return answers.size() == 2; }));
    EXPECT_EQ (answers, juce::StringArray ({ "set true", "get \"signed in\"" }));
    EXPECT_FALSE (store.usedOnMessageThread.load());
}

TEST_F (Bridge, WorkRunsInCallOrderWhileAtOnceFunctionsAnswer)
{
    const auto rack = computer.paths.userVst3.getChildFile ("Yoln Rack.vst3/Contents");
    // Creates the bundle's folders but no Info.plist. Such a bundle still counts as installed and
    // is listed with version "0".
    rack.createDirectory();

    // The manual's request must stay on this machine: a closed loopback port refuses at once.
    ::setenv ("BREVATON_API_ORIGIN", "http://127.0.0.1:9", 1);
    // A guard object, so the variable is cleared even when a failed ASSERT leaves the test early.
    struct RestoreOrigin { ~RestoreOrigin() { ::unsetenv ("BREVATON_API_ORIGIN"); } } restoreOrigin;

    blockWorker();
    call ("installed", {}, "installed");
    call ("install", { juce::var (juce::Array<juce::var> {}) }, "install");
    call ("openManual", { "tarvo" }, "manual");
    call ("installed", {}, "installed");

    // The worker is held; an at-once function still answers before returning.
    call ("config", {}, "config");
    ASSERT_EQ (answers.size(), 1);
    EXPECT_TRUE (answers[0].startsWith ("config "));

    gate.signal();
    // Six answers: config, which is already there, then the gate and the four delayed calls.
    ASSERT_TRUE (pumpUntil ([this] { return answers.size() == 6; }));

    // Takes out the config answer, which came before the gate opened, and leaves the worker's
    // answers in their order.
    answers.remove (0);
    EXPECT_EQ (answers, juce::StringArray ({
        "gate",
        "installed {\"yoln-rack\": \"0\"}",
        "install {\"items\": [], \"ok\": true}",
        "manual {\"error\": \"not_available\", \"ok\": false}",
        "installed {\"yoln-rack\": \"0\"}" }));
}

TEST_F (Bridge, LaterRunsOneJobAtATimeInOrder)
{
    // The first counter is the number of jobs inside their work at the moment. The second counts
    // the times a job found another one there.
    std::atomic<int> running { 0 }, overlaps { 0 };
    juce::StringArray started;   // written on the worker thread only, read after every answer
    juce::StringArray completed;

    blockWorker();

    for (int i = 0; i < 4; ++i)
        later (pool, view.get(), [&completed] (juce::var result) { completed.add (result.toString()); },
               [&, i]
               {
                   // fetch_add returns the value from before the addition, so anything but 0 means
                   // that another job had not finished yet.
                   if (running.fetch_add (1) != 0)
                       ++overlaps;

                   started.add (juce::String (i));
                   // Gives up the processor in the middle of the job, which makes an overlap more
                   // likely to show if jobs could run side by side.
                   juce::Thread::yield();
                   running.fetch_sub (1);
                   return juce::var (i);
               });

    gate.signal();
    ASSERT_TRUE (pumpUntil ([&] { return completed.size() == 4; }));

    EXPECT_EQ (started, juce::StringArray ({ "0", "1", "2", "3" }));
    // The order of the work and the order of the answers are checked apart, as each answer travels
    // through the message queue after its job is done.
    EXPECT_EQ (completed, juce::StringArray ({ "0", "1", "2", "3" }));
    EXPECT_EQ (overlaps.load(), 0);
}

TEST_F (Bridge, AnswerAfterTheViewIsGoneIsDropped)
{
    blockWorker();
    call ("installed", {}, "installed");

    // Destroyed while the job is queued and before any answer is posted. The work still runs, but
    // its answer has no page left to go to.
    view = nullptr;
    gate.signal();
    ASSERT_TRUE (waitUntilIdle (pool));
    // Pumping after the pool is idle gives a wrongly kept answer its chance to arrive. The
    // blocking job's own "gate" must be missing as well.
    drainMessages();

    EXPECT_TRUE (answers.isEmpty());
}

TEST_F (Bridge, EveryFunctionToleratesAnyArguments)
{
    juce::DynamicObject::Ptr record = new juce::DynamicObject();
    record->setProperty ("plugin", 7);

    // Eleven argument lists, from none at all to arrays with unusable elements. Each is passed to
    // each function, whatever that function expects.
    const juce::Array<juce::var> argumentLists[] {
        {}, { juce::var() }, { 1 }, { 2.5 }, { true }, { "" }, { "x" }, { "pt", "en" },
        // An array as the one argument, spelled so that no compiler takes it for a copy of the list.
        { juce::var (juce::Array<juce::var> { juce::var(), 3 }) }, { juce::var (record.get()) },
        { juce::var (juce::Array<juce::var> { juce::var (record.get()), "tarvo-verb" }) },
    };

    // The page calls by name: a second function of one name would never be reached.
    std::set<juce::String> names;

    for (const auto& f : functions)
        EXPECT_TRUE (names.insert (f.first.toString()).second) << f.first.toString();

    // Held, so that no batch is running when cancelInstall is called.
    blockWorker();
    int calls = 0;

    for (const auto& [name, f] : functions)
        for (const auto& args : argumentLists)
        {
            f (args, [this, n = name.toString()] (juce::var answer) { answers.add (n + " " + json (answer)); });
            ++calls;
        }

    gate.signal();
    // One answer for each call and one for the gate. A function that did not answer some list
    // would make this wait run out.
    ASSERT_TRUE (pumpUntil ([&] { return answers.size() == calls + 1; }));
    answers.removeString ("gate");

    // install takes only an array; an element without a catalogue id fails before any request.
    juce::StringArray installs;

    for (const auto& answer : answers)
    {
        // Function names contain no space, so the first one separates the name from the answer,
        // even where the JSON has spaces of its own.
        const auto name = answer.upToFirstOccurrenceOf (" ", false, false);
        const auto value = answer.fromFirstOccurrenceOf (" ", false, false);

        if (name == "setLanguage" || name == "setToken" || name == "openUrl" || name == "rememberEmail"
            || name == "setZoom")
            EXPECT_EQ (value, "true") << answer;
        else if (name == "getToken" || name == "drawn")
            EXPECT_EQ (value, "null") << answer;
        else if (name == "install")
            installs.add (value);
        else if (name == "openManual")
            EXPECT_EQ (value, "{\"error\": \"not_available\", \"ok\": false}") << answer;
        else if (name == "installed")
            EXPECT_EQ (value, "{}") << answer;
        else if (name == "cancelInstall" || name == "pauseInstall" || name == "discardPaused" || name == "notify"
                 || name == "showInFolder" || name == "showManual")
            EXPECT_EQ (value, "false") << answer;
        else if (name == "paused")
            EXPECT_EQ (value, "{\"paused\": []}") << answer;
        else if (name == "bundles")
            EXPECT_EQ (value, "{\"bundles\": []}") << answer;
        else if (name == "space")
            EXPECT_TRUE (value.startsWith ("{\"enough\": true, \"packages\": [], \"volumes\": [{\"enough\": true, \"folders\": [")) << answer;
        else if (name == "remove")
            EXPECT_EQ (value, "{\"error\": \"install_failed\", \"ok\": false, \"removed\": []}") << answer;
        else if (name == "setHeld")
            EXPECT_EQ (value, "[]") << answer;
        else if (name == "checkBundles")
            EXPECT_EQ (value, "{\"kept\": false}") << answer;
        else if (name == "packageCache" || name == "setPackageCache" || name == "emptyPackageCache")
            EXPECT_TRUE (value.startsWith ("{\"back\": {}, \"keep\": true, \"kept\": [], \"largest\": ")) << answer;
        else
            EXPECT_TRUE (value.startsWith ("{\"api\": ")) << answer;
    }

    // Each element named in the answer: an element without a catalogue id as "".
    const juce::String ok ("{\"items\": [], \"ok\": true}");
    const juce::String failed ("{\"error\": \"install_failed\", \"items\": [");
    const juce::String unknown ("{\"error\": \"install_failed\", \"ok\": false, \"plugin\": \"\"}");
    // One entry for each argument list. The ninth holds an empty value and the number 3, neither
    // of which has an id. The last holds a record whose id 7 is read as "7" and a bare string,
    // which is not a record and so counts as having no id.
    EXPECT_EQ (installs, juce::StringArray (std::initializer_list<juce::String> {
        ok, ok, ok, ok, ok, ok, ok, ok, failed + unknown + ", " + unknown + "], \"ok\": false}", ok,
        failed + unknown.replace ("\"\"", "\"7\"") + ", " + unknown + "], \"ok\": false}" }))
        << installs.joinIntoString ("\n");

    // Only the one valid choice ("pt", "en": the first argument counts) reached the disk.
    EXPECT_EQ (computer.paths.support.getChildFile ("language").loadFileAsString(), "pt");
}

// Answers that reach `complete` when quit is requested while one answer waits in the message
// queue and another job is still working.
int answersAfterQuit()
{
    juce::ThreadPool pool { juce::ThreadPoolOptions{}.withNumberOfThreads (1) };
    juce::Component view;
    juce::WaitableEvent gate;
    juce::WaitableEvent started;
    std::atomic<int> answered { 0 };

    later (pool, &view, [&] (juce::var) { ++answered; }, [] { return juce::var (1); });
    // The first job is done, but its answer still waits in the queue, as nothing on this thread
    // has handled messages since.
    waitUntilIdle (pool);

    later (pool, &view, [&] (juce::var) { ++answered; }, [&] { started.signal(); gate.wait(); return juce::var (2); });
    // Makes sure that the second job is inside its work when quit is requested, so its answer is
    // posted only afterwards.
    started.wait();

    juce::MessageManager::getInstance()->stopDispatchLoop();
    gate.signal();
    waitUntilIdle (pool);
    // Would deliver both answers if they were still let through, so a count of 0 means that both
    // were dropped.
    drainMessages();
    return answered;
}

// In a child process, as a quit request cannot be taken back.
TEST (LaterDeathTest, NothingIsAnsweredAfterQuitWasRequested)
{
    // This style starts the test program afresh for the child instead of only forking it, so no
    // threads of the parent are involved.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The exit code carries the number of answers, so 0 is the expected count as well as a normal
    // exit.
    EXPECT_EXIT (std::exit (answersAfterQuit()), testing::ExitedWithCode (0), "");
}

// Events that reach `emit` when quit is requested while one waits in the message queue and
// another is posted after.
int eventsAfterQuit()
{
    int emitted = 0;
    BridgeHost host;
    host.emit = [&] (const juce::Identifier&, const juce::var&) { ++emitted; };
    // The poster is given shared ownership of the host, which keeps the host alive for events that
    // are still waiting in the queue.
    const auto shared = std::make_shared<const BridgeHost> (host);
    const auto post = postedTo (shared);

    post ("installProgress", 1);
    // The first event is delivered here, before the quit. It proves that events do arrive, so the
    // two missing ones cannot be put down to a poster that does not work.
    drainMessages();
    post ("installProgress", 2);
    juce::MessageManager::getInstance()->stopDispatchLoop();
    post ("installProgress", 3);
    drainMessages();
    return emitted;
}

TEST (LaterDeathTest, NoEventReachesThePageAfterQuitWasRequested)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The exit code is again the count: only the first of the three events may arrive.
    EXPECT_EXIT (std::exit (eventsAfterQuit()), testing::ExitedWithCode (1), "");
}
