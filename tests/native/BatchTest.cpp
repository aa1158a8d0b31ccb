/*
 * Runs whole plug-in batches through manager::installAll against a local package server and
 * throwaway folders, then checks the returned code, the bundles on disk and what is left behind. A
 * test offers packages on the server, may add older copies to the system folders, and starts the
 * batch, which downloads, unpacks in staging, asks for the removal of system copies and places the
 * bundles. The privileged removal is replaced by a recorder, or in the closing test by a harmless
 * long-running program. Progress callbacks serve as hooks: they run inside the batch, so a test
 * can look at the folders, damage a bundle or close the app at a chosen step. An empty string
 * means success throughout, and other strings are error codes.
 */
#include "BatchSupport.h"
#include "Batch.h"
#include "Preferences.h"
#include "Records.h"
#include <set>

using namespace testing_support;

namespace
{
/** A remover that records what it was asked and answers as told; when it accepts it really
    deletes the paths, as the administrator's rm would. */
struct RecordingRemover
{
    // Empty means the removal is accepted. Other text is handed back to the batch as the error
    // code, and the paths then stay on disk.
    juce::String answer;
    std::vector<manager::Removal> calls;
    // Runs inside the batch, after the request is recorded and before anything is deleted, so a
    // test can see or change the computer while permission is pending.
    std::function<void()> during;

    // The returned function keeps a pointer to this recorder, so the recorder must outlive the
    // batch. Calls add up over the batches of one test, which lets a test count the prompts.
    manager::Remover remover()
    {
        return [this] (const manager::Removal& removal)
        {
            calls.push_back (removal);

            if (during)
                during();

            if (answer.isEmpty())
                for (const auto& path : removal.paths)
                    juce::File (path).deleteRecursively();

            return answer;
        };
    }
};

struct BatchTest : ::testing::Test
{
    TempFolder temp;
    // Declaration order matters from here on: the paths are built from temp, and the two folders
    // below from paths, as members are initialised in the order they are declared.
    manager::Paths paths = pathsIn (temp.dir);
    PackageServer server;
    RecordingRemover removal;
    juce::File downloads = paths.support.getChildFile ("downloads");
    juce::File staging = paths.support.getChildFile ("staging");

    // Goes without a BatchControl, so tests that need progress, outcomes or cancelling call
    // manager::installAll themselves.
    juce::String install (const std::vector<manager::Item>& items, const juce::String& language = "en")
    {
        return manager::installAll (paths, server.origin(), "token", items, juce::File(), language, removal.remover());
    }

    // The bundle on disk carries the catalogue name, not the id: "tarvo-verb" gives "Tarvo
    // Verb.component". The lookup is dereferenced unchecked, so pass only ids that the catalogue
    // has.
    juce::File component (const juce::String& id) const
    {
        return paths.userComponents.getChildFile (manager::findPlugin (id)->name + ".component");
    }

    juce::File vst3 (const juce::String& id) const
    {
        return paths.userVst3.getChildFile (manager::findPlugin (id)->name + ".vst3");
    }

    /** Nothing of a batch is left: no package, no batch folder, no trash folder. */
    void expectCleanedUp()
    {
        // A folder that was never created also counts as empty here, as tests call this after
        // batches that failed before staging existed.
        EXPECT_TRUE (treeOf (downloads).empty());
        EXPECT_EQ (treeOf (staging), std::vector<std::string>());
    }
};
} // namespace

// An empty batch is a success that must leave no trace: not even the support folder is created,
// and the server sees no request.
TEST_F (BatchTest, EmptyListCreatesNothing)
{
    EXPECT_EQ (install ({}), "");
    EXPECT_FALSE (paths.support.exists());
    EXPECT_TRUE (server.requests().empty());
}

TEST_F (BatchTest, InstallsAndCleansUpWithoutAskingWhenNoSystemCopiesExist)
{
    server.addPlugin (temp, "tarvo-verb", "2.1.0");
    server.addPlugin (temp, "yoln-rack", "1.5.0");

    EXPECT_EQ (install ({ { "tarvo-verb", "2.1.0" }, { "yoln-rack", "1.5.0" } }), "");

    EXPECT_EQ (bundleVersion (component ("tarvo-verb")), "2.1.0");
    EXPECT_EQ (bundleVersion (vst3 ("tarvo-verb")), "2.1.0");
    EXPECT_EQ (bundleVersion (vst3 ("yoln-rack")), "1.5.0");
    EXPECT_TRUE (removal.calls.empty());
    // Both downloads may arrive in either order, so the requests are sorted before they are
    // compared. Comparing the full list also catches a package fetched twice.
    auto asked = server.requests();
    std::sort (asked.begin(), asked.end());
    EXPECT_EQ (asked, (std::vector<std::string> { "/v1/download/tarvo-verb/mac", "/v1/download/yoln-rack/mac" })) << "side by side, once each";
    expectCleanedUp();
}

// An id outside the catalogue fails the whole batch, even when a valid item comes before it. This
// is stricter than a download error, after which the other items are still installed.
TEST_F (BatchTest, UnknownIdDeletesTheEarlierPackages)
{
    server.addPlugin (temp, "tarvo-verb");

    // The second item has an empty id here and a plausible but unlisted one in the next call. Both
    // must end with the same code.
    EXPECT_EQ (install ({ { "tarvo-verb", "2.0.0" }, { "", "1.0" } }), "install_failed");
    EXPECT_EQ (install ({ { "tarvo-verb", "2.0.0" }, { "tarvo-reverb", "1.0" } }), "install_failed");

    EXPECT_FALSE (component ("tarvo-verb").exists());
    EXPECT_FALSE (staging.exists());
    expectCleanedUp();
}

TEST_F (BatchTest, BadClaimsLeaveNoPackage)
{
    // The claim is the package's digest as the server announces it, 64 hexadecimal digits. The
    // bytes are kept so that each case can serve the same package with a different claim.
    const auto claim = server.addPlugin (temp, "tarvo-verb");
    const auto bytes = server.get ("tarvo-verb").bytes;
    auto flipped = claim;
    // Changes the first digit to one that is certain to differ: '0' becomes '1' and anything else
    // becomes '0'. The result is still well formed, so only comparing it with the real bytes can
    // reject it.
    flipped[0] = flipped[0] == '0' ? '1' : '0';

    // The first three cases fail on the form of the claim and the last on its value. The "z" case
    // keeps the full 64 characters, so a check of the length alone would let it pass.
    const std::vector<std::pair<const char*, std::optional<std::string>>> claims {
        { "missing", std::nullopt },
        { "63 digits", claim.substr (1) },
        { "not hexadecimal", "z" + claim.substr (1) },
        { "another file's digest", flipped },
    };

    for (const auto& [what, bad] : claims)
    {
        server.set ("tarvo-verb", { bytes, bad });
        EXPECT_EQ (install ({ { "tarvo-verb", "2.0.0" } }), "corrupt_download") << what;
        EXPECT_TRUE (treeOf (downloads).empty()) << what;
        // Staging must not even exist: the claim is checked before anything is unpacked.
        EXPECT_FALSE (staging.exists()) << what;
    }

    // The right digest in capitals is accepted, so the comparison ignores case. It also shows that
    // the refusals above left nothing that blocks a later install.
    server.set ("tarvo-verb", { bytes, juce::String (claim).toUpperCase().toStdString() });
    EXPECT_EQ (install ({ { "tarvo-verb", "2.0.0" } }), "");
    EXPECT_TRUE (component ("tarvo-verb").isDirectory());
}

TEST_F (BatchTest, ADownloadErrorIsToldWithItsItemAndTheOthersAreInstalled)
{
    // Only this package is offered. The server has no "tarvo-comp", which is what makes the first
    // item below fail with "not_available".
    server.addPlugin (temp, "tarvo-verb");

    // The item that failed is told, once, with its code, for the page to name it.
    std::vector<manager::Progress> steps;
    std::vector<juce::String> outcomes;
    // The control holds a bare pointer to the outcomes, so the vector has to live until installAll
    // returns.
    manager::BatchControl told;
    told.progress = [&] (const manager::Progress& progress) { steps.push_back (progress); };
    told.outcomes = &outcomes;
    EXPECT_EQ (manager::installAll (paths, server.origin(), "token", { { "tarvo-comp", "2.0.0" }, { "tarvo-verb", "2.0.0" } },
                                    juce::File(), "en", removal.remover(), told), "not_available");
    std::vector<juce::String> failed;
    for (const auto& step : steps)
        if (step.phase == manager::phases::failed)
            failed.push_back (step.plugin + " " + juce::String (step.index) + " " + step.error);
    EXPECT_EQ (failed, (std::vector<juce::String> { "tarvo-comp 1 not_available" }));
    // Outcomes follow the order of the items, with an empty string for each one installed.
    // Progress counts items from 1, so the failed first item is index 1 above and element 0 here.
    EXPECT_EQ (outcomes, (std::vector<juce::String> { "not_available", "" }));
    EXPECT_EQ (bundleVersion (vst3 ("tarvo-verb")), "2.0.0");

    // A server that cannot be reached at all: "network" at once, none of the resume pauses.
    int pauses = 0;
    manager::BatchControl offline;
    // The comparison yields 0 or 1, so the sum is the number of pauses reported.
    offline.progress = [&] (const manager::Progress& progress) { pauses += progress.phase == manager::phases::resuming; };
    EXPECT_EQ (manager::installAll (paths, "http://127.0.0.1:1", "t", { { "tarvo-verb", "1" } }, {}, "en", removal.remover(), offline),
               "network");
    EXPECT_EQ (pauses, 0);
    expectCleanedUp();
}

TEST_F (BatchTest, PackageNamesUseOnlyTheIdAndTheSafeVersion)
{
    // Digits and dots stay and the other characters in these samples go. In "../../1.0/x" the
    // slashes and the "x" drop out, leaving "....1.0", which can no longer lead out of a folder.
    EXPECT_EQ (manager::safeVersion ("v1.2.0"), "1.2.0");
    EXPECT_EQ (manager::safeVersion ("1.2.0-beta"), "1.2.0");
    EXPECT_EQ (manager::safeVersion ("../../1.0/x"), "....1.0");

    server.addPlugin (temp, "tarvo-verb");
    server.addPlugin (temp, "yoln-rack");
    // The system copy makes the batch ask for a removal. Without it the hook below would not run,
    // and the check on the packages at that moment would prove nothing.
    addSystemCopies (paths, "yoln-rack");

    // Each package is there while it is unpacked, and, where packages are not kept, deleted once
    // it is.
    manager::setCacheSettings (paths, manager::object ({ { "keep", false } }));
    // A set, because one package can be seen at more than one unpacking step.
    std::set<std::string> packages;
    manager::BatchControl control;
    control.progress = [&] (const manager::Progress& p)
    {
        if (p.phase == manager::phases::unpacking)
            for (const auto& name : treeOf (downloads))
                if (juce::String (name).endsWith (".zip"))
                    packages.insert (name);
    };
    std::vector<std::string> packagesDuringRemoval;
    // Looks into the downloads folder while the batch waits for permission. By then both packages
    // must be unpacked and gone.
    removal.during = [&] { packagesDuringRemoval = treeOf (downloads); };

    EXPECT_EQ (manager::installAll (paths, server.origin(), "token", { { "tarvo-verb", "v1.2.0-beta/../../x" }, { "yoln-rack", "" } },
                                    juce::File(), "en", removal.remover(), control), "");
    // "v1.2.0-beta/../../x" is reduced to "1.2.0....", and ".zip" adds the fifth dot. An empty
    // version leaves the name "yoln-rack-.zip", which is accepted too.
    EXPECT_EQ (packages, (std::set<std::string> { "tarvo-verb-1.2.0.....zip", "yoln-rack-.zip" }));
    EXPECT_TRUE (packagesDuringRemoval.empty());
    expectCleanedUp();
}

TEST_F (BatchTest, OneRemovalForEverySystemCopy)
{
    server.addPlugin (temp, "tarvo-verb");
    server.addPlugin (temp, "tarvo-comp");
    server.addPlugin (temp, "yoln-rack");
    addSystemCopies (paths, "tarvo-verb");
    addSystemCopies (paths, "yoln-rack");

    EXPECT_EQ (install ({ { "tarvo-verb", "2.0.0" }, { "tarvo-comp", "2.0.0" }, { "yoln-rack", "2.0.0" } }), "");

    // Two of the three plug-ins have system copies, yet the user is asked once. ASSERT stops the
    // test here, since the next line needs a recorded call.
    ASSERT_EQ (removal.calls.size(), 1u);
    const auto& call = removal.calls.front();
    // Four paths: the Component and then the VST3 of each plug-in, in the order of the batch. The
    // plug-in without system copies adds nothing.
    const juce::StringArray expected {
        paths.systemComponents.getChildFile ("Tarvo Verb.component").getFullPathName(),
        paths.systemVst3.getChildFile ("Tarvo Verb.vst3").getFullPathName(),
        paths.systemComponents.getChildFile ("Yoln Rack.component").getFullPathName(),
        paths.systemVst3.getChildFile ("Yoln Rack.vst3").getFullPathName(),
    };
    EXPECT_EQ (call.paths, expected);

    // The "--" ends the options of rm, so no path after it can be read as one. The paths follow as
    // separate arguments, which keeps the spaces in names like "Tarvo Verb.vst3" intact.
    juce::StringArray command { "/usr/bin/pkexec", "/bin/rm", "-rf", "--" };
    command.addArray (expected);
    EXPECT_EQ (call.command, command);
    EXPECT_EQ (call.prompt, "To update these plugins, " JUCE_APPLICATION_NAME_STRING " needs to remove the previous version.");

    EXPECT_FALSE (paths.systemVst3.getChildFile ("Tarvo Verb.vst3").exists());
    EXPECT_TRUE (vst3 ("yoln-rack").isDirectory());
    expectCleanedUp();
}

// Permission comes before placing. When the removal answers with an error, the user's old version
// and the system copy both stay, and the batch returns that answer unchanged.
TEST_F (BatchTest, RefusalOrFailureChangesNothing)
{
    server.addPlugin (temp, "tarvo-verb", "1.0.0");
    ASSERT_EQ (install ({ { "tarvo-verb", "1.0.0" } }), "");
    server.addPlugin (temp, "tarvo-verb", "2.0.0");
    addSystemCopies (paths, "tarvo-verb");
    // Taken after version 1.0.0 is in place, so the comparison in the loop shows any bundle added,
    // lost or left half placed in the user's folders.
    const auto before = treeOf (temp.dir.getChildFile ("home/Library/Audio"));

    for (const auto& answer : { juce::String ("permission_refused"), juce::String ("install_failed") })
    {
        removal.answer = answer;
        EXPECT_EQ (install ({ { "tarvo-verb", "2.0.0" } }), answer);
        EXPECT_EQ (bundleVersion (vst3 ("tarvo-verb")), "1.0.0");
        EXPECT_TRUE (paths.systemVst3.getChildFile ("Tarvo Verb.vst3/Contents/Info.plist").exists());
        EXPECT_EQ (treeOf (temp.dir.getChildFile ("home/Library/Audio")), before);
        expectCleanedUp();
    }

    // One request for each answer in the loop. The first install asked for nothing, as the system
    // copies were added after it.
    EXPECT_EQ (removal.calls.size(), 2u);
}

TEST_F (BatchTest, ACopyStartedMidBatchLeavesItsWorkAlone)
{
    server.addPlugin (temp, "tarvo-verb", "2.0.0");
    addSystemCopies (paths, "tarvo-verb");
    // The file lies outside the downloads folder, and its plug-in is not part of the batch, so the
    // two installs share the home and staging but no bundle.
    const auto other = temp / "yoln.zip";
    makeZip (other, macPackage ("Yoln Rack", "3.0.0"));

    // A file install started while the batch waits for permission, its bundles unpacked in
    // staging: the second program's recovery at start must take none of it for left-overs.
    AppRun second;
    removal.during = [&] { second = runApp (temp / "home", { "--install-file", other.getFullPathName(), "yoln-rack" }); };

    EXPECT_EQ (install ({ { "tarvo-verb", "2.0.0" } }), "");

    // The second program has ended by the time the hook returns. Its result is checked first, so
    // that a failure there is not mistaken for damage to the batch.
    EXPECT_TRUE (second.out.startsWith ("ok: installed Yoln Rack into ")) << second.out;
    EXPECT_EQ (bundleVersion (vst3 ("tarvo-verb")), "2.0.0");
    EXPECT_EQ (bundleVersion (component ("tarvo-verb")), "2.0.0");
    EXPECT_EQ (bundleVersion (vst3 ("yoln-rack")), "3.0.0");
    expectCleanedUp();
}

TEST_F (BatchTest, PromptFollowsTheLanguage)
{
    server.addPlugin (temp, "tarvo-verb");
    addSystemCopies (paths, "tarvo-verb");
    // Refusing keeps the system copies in place, so each of the four batches has to ask again and
    // leaves its own prompt to compare.
    removal.answer = "permission_refused";

    for (const auto& language : { "pt", "en", "", "PT" })
        install ({ { "tarvo-verb", "2.0.0" } }, language);

    ASSERT_EQ (removal.calls.size(), 4u);
    EXPECT_EQ (removal.calls[0].prompt,
               juce::String::fromUTF8 ("Para atualizar estes plugins, o " JUCE_APPLICATION_NAME_STRING " precisa remover a vers\xc3\xa3o anterior."));

    // English is the fallback: an empty language and "PT" both get it, so only the lower-case "pt"
    // of these four selects Portuguese.
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ (removal.calls[i].prompt, "To update these plugins, " JUCE_APPLICATION_NAME_STRING " needs to remove the previous version.");
}

TEST_F (BatchTest, UnsafeSystemPathsAreNeverHandedToTheRemoval)
{
    // The apostrophe makes the folder's paths unacceptable for a privileged removal. The batch
    // must fail before the remover is called and before it places anything, as the checks below
    // show.
    paths.systemVst3 = temp.dir.getChildFile ("system/it's VST3");
    server.addPlugin (temp, "tarvo-verb");
    addSystemCopies (paths, "tarvo-verb");

    EXPECT_EQ (install ({ { "tarvo-verb", "2.0.0" } }), "install_failed");
    EXPECT_TRUE (removal.calls.empty());
    EXPECT_TRUE (paths.systemVst3.getChildFile ("Tarvo Verb.vst3").isDirectory());
    EXPECT_FALSE (component ("tarvo-verb").exists());
    expectCleanedUp();
}

TEST_F (BatchTest, FailureWhilePlacingTheThirdOfFiveLeavesTheOthersPlaced)
{
    // As its placing begins, another program changes the third one's unpacked VST3 bundle: what
    // was written is no longer what would be placed.
    manager::BatchControl control;
    control.progress = [&] (const manager::Progress& step)
    {
        if (step.plugin == "brevaton-master" && step.phase == manager::phases::placing)
            for (const auto& batch : staging.findChildFiles (juce::File::findDirectories, false))
                batch.getChildFile ("brevaton-master/Brevaton Master.vst3/Contents/Info.plist").appendText (" ");
    };

    const std::vector<manager::Item> items {
        { "yoln-rack", "2" }, { "tarvo-comp", "2" }, { "brevaton-master", "2" }, { "tarvo-verb", "2" }, { "tarvo-vocal", "2" },
    };

    for (const auto& item : items)
        server.addPlugin (temp, item.plugin.toStdString());

    std::vector<juce::String> outcomes;
    control.outcomes = &outcomes;
    EXPECT_EQ (manager::installAll (paths, server.origin(), "token", items, juce::File(), "en", removal.remover(), control),
               "install_failed");
    // The first failure code becomes the result of the batch, but the two items after the failed
    // one are still placed.
    EXPECT_EQ (outcomes, (std::vector<juce::String> { "", "", "install_failed", "", "" }));

    for (const auto* id : { "yoln-rack", "tarvo-comp", "tarvo-verb", "tarvo-vocal" })
    {
        EXPECT_TRUE (component (id).isDirectory()) << id;
        EXPECT_TRUE (vst3 (id).isDirectory()) << id;
    }

    // Its bundles change together: its Component, placed before the VST3 failed, went again.
    EXPECT_FALSE (component ("brevaton-master").exists());
    EXPECT_FALSE (vst3 ("brevaton-master").exists());
    // One request for each of the five items: a failure while placing does not lead to another
    // download.
    EXPECT_EQ (server.requests().size(), 5u);
    expectCleanedUp();
}

// Checks the rule that guards the privileged command on plain strings, without touching the disk.
// A path passes only as a bundle directly inside one of the two system plug-in folders, with no
// quote or backslash in it.
TEST (Removal, OnlyBundlesRightInsideTheSystemFolders)
{
    auto paths = manager::Paths::forHome (juce::File ("/Users/u1"));
    const juce::String components ("/Library/Audio/Plug-Ins/Components/");

    EXPECT_TRUE (manager::removable (paths, { components + "Tarvo Verb.component", "/Library/Audio/Plug-Ins/VST3/Tarvo Verb.vst3" }));
    EXPECT_FALSE (manager::removable (paths, { "/Library/Audio/Plug-Ins/Tarvo Verb.component" }));
    EXPECT_FALSE (manager::removable (paths, { components + "Tarvo Verb.app" }));
    EXPECT_FALSE (manager::removable (paths, { components + "Tarvo 'Verb.component" }));
    EXPECT_FALSE (manager::removable (paths, { components + "Tarvo \"Verb.component" }));
    EXPECT_FALSE (manager::removable (paths, { components + "Tarvo\\Verb.component" }));
    // Cut at its last dot, this name is just "." followed by the right extension, so checking the
    // extension alone would accept it.
    EXPECT_FALSE (manager::removable (paths, { components + "..component" }));
    EXPECT_FALSE (manager::removable (paths, { components + "x/Tarvo Verb.component" }));
    EXPECT_FALSE (manager::removable (paths, { "/Users/u1/Library/Audio/Plug-Ins/Components/Tarvo Verb.component" }));
}

// Closing the app must end the batch quickly at whichever step it has reached. Up to the
// permission prompt nothing has changed; once placing has begun, items already placed stay and the
// rest keep their old version.
TEST_F (BatchTest, ClosingTheAppStopsEveryStepPastTheCommitPoint)
{
    struct Case
    {
        const char* closeAt;  // the step during which the app closes
        int item;             // of which item, 0-based
        int afterMs;          // how far into the step; 0: as it begins
        const char* tarvoVerb, * yolnRack;  // their versions afterwards
    };

    // The administrator's dialog stands in as a real program that would wait for ever, run and
    // ended the way the system's dialog is.
    const manager::Remover prompt = [] (const manager::Removal& removal)
    {
        // Only the command is replaced. The program still goes through systemRemover, so its real
        // way of starting, waiting and ending on close is what is tested.
        auto shown = removal;
        shown.command = { "/bin/sleep", "600" };
        return manager::systemRemover() (shown);
    };

    // In the last case the app closes as the second item is about to be placed: the first is
    // already at 2.0.0 and stays there, the second remains at 1.0.0, and the batch still reports
    // "cancelled".
    const std::vector<Case> cases {
        { manager::phases::unpacking, 0, 0, "1.0.0", "1.0.0" },
        { manager::phases::unpacking, 1, 0, "1.0.0", "1.0.0" },
        { manager::phases::waitingForPermission, 0, 300, "1.0.0", "1.0.0" },
        { manager::phases::placing, 1, 0, "2.0.0", "1.0.0" },  // no system copies: nothing to ask
    };

    for (const auto& c : cases)
    {
        TempFolder folder;
        const auto computer = pathsIn (folder.dir);
        for (const auto* id : { "tarvo-verb", "yoln-rack" })
        {
            server.addPlugin (folder, id, "1.0.0");
            // The old versions go in before any system copy exists, so this setup does not reach
            // the prompt that would wait for ten minutes.
            ASSERT_EQ (manager::installAll (computer, server.origin(), "token", { { id, "1.0.0" } }, juce::File(), "en", prompt), "");
            server.addPlugin (folder, id, "2.0.0");
        }

        // Set for the cases that reach the prompt. The placing case must do without system copies,
        // as the prompt would hold it up before its step came.
        const auto asks = juce::String (c.closeAt) != manager::phases::placing;

        if (asks)
            addSystemCopies (computer, "tarvo-verb");

        manager::CancelState state;
        std::thread closer;
        manager::BatchControl control;
        control.cancel = &state;
        control.progress = [&] (const manager::Progress& step)
        {
            // From another thread, as the window's close would.
            if (step.phase == c.closeAt && step.index == c.item + 1 && ! closer.joinable())
                closer = std::thread ([&] { juce::Thread::sleep (c.afterMs); state.close(); });

            // With a delay of 0 the step is held until the close has taken effect, so the batch
            // cannot run past it first. With 300 ms the callback returns at once, the prompt comes
            // up, and the close ends it while it is waiting.
            if (closer.joinable() && c.afterMs == 0)
                while (! state.closingFlag()) juce::Thread::sleep (1);
        };

        const auto started = juce::Time::getMillisecondCounter();
        EXPECT_EQ (manager::installAll (computer, server.origin(), "token", { { "tarvo-verb", "2.0.0" }, { "yoln-rack", "2.0.0" } },
                                        juce::File(), "en", prompt, control), "cancelled") << c.closeAt << " " << c.item;
        // Five seconds against a program that sleeps for 600 shows that the prompt was ended, not
        // waited out.
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u) << c.closeAt;
        // Needs a thread that was started, so each case has to name a step that the batch really
        // reports.
        closer.join();

        for (const auto& [id, version] : { std::pair { "tarvo-verb", c.tarvoVerb }, std::pair { "yoln-rack", c.yolnRack } })
        {
            const auto& name = manager::findPlugin (id)->name;
            EXPECT_EQ (bundleVersion (computer.userComponents.getChildFile (name + ".component")), version) << c.closeAt << " " << id;
            EXPECT_EQ (bundleVersion (computer.userVst3.getChildFile (name + ".vst3")), version) << c.closeAt << " " << id;
        }

        EXPECT_EQ (computer.systemVst3.getChildFile ("Tarvo Verb.vst3").isDirectory(), asks) << "the prompt never said yes";
        EXPECT_TRUE (treeOf (computer.support.getChildFile ("downloads")).empty()) << c.closeAt;
        EXPECT_EQ (treeOf (computer.support.getChildFile ("staging")), std::vector<std::string>()) << c.closeAt;
    }
}

TEST (Items, FromThePagesList)
{
    // The list mixes a good entry, one without an id and with its size as text, a bare number, and
    // one with a numeric id and a negative size.
    const auto list = juce::JSON::parse (R"([{"plugin": "tarvo-verb", "version": "1.2.0", "size": 400000}, {"version": "3", "size": "9"},)"
                                         R"( 7, {"plugin": 5, "size": -4}])");
    const auto items = manager::itemsFrom (list);

    // An unusable entry keeps its place as an item with an empty id instead of being dropped, so
    // items still line up with the page's list. The count must hold before the lines below index
    // into it.
    ASSERT_EQ (items.size(), 4u);
    EXPECT_EQ (items[0].size, 400000) << "the list's size bounds the download";
    EXPECT_EQ (items[1].size, 0) << "only a number";
    EXPECT_EQ (items[3].size, 0);
    EXPECT_EQ (items[0].plugin, "tarvo-verb");
    EXPECT_EQ (items[0].version, "1.2.0");
    EXPECT_EQ (items[1].plugin, "");
    EXPECT_EQ (items[1].version, "3");
    EXPECT_EQ (items[2].plugin, "");
    EXPECT_EQ (items[3].plugin, "5");
    EXPECT_TRUE (manager::itemsFrom (juce::var ("not a list")).empty());
    EXPECT_TRUE (manager::itemsFrom (juce::var()).empty());
}
