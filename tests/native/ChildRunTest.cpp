/*
 * Runs real shells and processes to check how runChild reports the end of a helper and that a
 * helper's process group does not outlive a time limit, a quit or a killed app. The same endings
 * are then followed through systemRemover into its answers. The last test stops the built program
 * while it unpacks, kills it and compares the installed files with those from before. Child
 * processes tell their ids through files, and the tests wait for such events by polling with a
 * limit.
 */
#include "InstallSupport.h"
#include "JobModes.h"
#include "Removal.h"
#include "platform/ChildRun.h"
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;

extern char** environ;

namespace
{
using manager::ChildRun;

juce::StringArray shell (const juce::String& script)
{
    return { "/bin/sh", "-c", script };
}

TEST (ChildRun, OnlyAProgramThatExitedWithZeroSucceeded)
{
    // A limitMs of -1 stands for no time limit. The exitCode is compared only for rows that end as
    // exited; the -1 in the other rows is a filler.
    struct Case { const char* what; juce::StringArray command; int limitMs; ChildRun::End end; int exitCode; };
    // A child that writes 1 MB blocks once its pipe is full, so that row passes only if the output
    // is read while the child runs. The plain cat ends only when its input does, so it must not be
    // left with an open one. The background sleep inherits the output, and waiting for the output
    // to close would take 30 seconds.
    const Case cases[] {
        { "exit 0", shell ("exit 0"), -1, ChildRun::exited, 0 },
        { "exit 3", shell ("exit 3"), -1, ChildRun::exited, 3 },
        { "killed by SIGKILL", shell ("kill -KILL $$"), -1, ChildRun::signalled, -1 },
        { "killed by SIGTERM", shell ("kill -TERM $$"), -1, ChildRun::signalled, -1 },
        { "no such program", { "/nonexistent/program" }, -1, ChildRun::notStarted, -1 },
        { "past its time limit", shell ("sleep 30"), 300, ChildRun::timedOut, -1 },
        { "1 MB on its error output", shell ("head -c 1000000 /dev/zero >&2; exit 0"), 20000, ChildRun::exited, 0 },
        { "writing without pause past its time limit", shell ("cat /dev/zero"), 300, ChildRun::timedOut, -1 },
        { "reading its input", shell ("cat; exit 0"), 20000, ChildRun::exited, 0 },
        { "a child of its own keeping the output open", shell ("sleep 30 & exit 0"), 20000, ChildRun::exited, 0 },
    };

    for (const auto& c : cases)
    {
        // The counter is an unsigned 32-bit number, so the difference taken below stays right even
        // if it wraps during the run.
        const auto started = juce::Time::getMillisecondCounter();
        const auto run = manager::runChild (c.command, c.limitMs);

        EXPECT_EQ (run.end, c.end) << c.what;
        EXPECT_EQ (run.succeeded(), c.end == ChildRun::exited && c.exitCode == 0) << c.what;

        if (c.end == ChildRun::exited)
            EXPECT_EQ (run.exitCode, c.exitCode) << c.what;

        // None of them waits for the sleep; the one with a limit waits for the limit only.
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u) << c.what;
    }
}

TEST (ChildRun, KeepsTheStartOfBothOutputs)
{
    // The script writes 8 bytes of lines and then 200000 times y, more than is kept. Everything is
    // ASCII, so the length in characters can be compared with a limit in bytes.
    const auto run = manager::runChild (shell ("echo out; echo err >&2; head -c 200000 /dev/zero | tr '\\0' y"));

    EXPECT_TRUE (run.succeeded());
    EXPECT_TRUE (run.output.startsWith ("out\nerr\nyyy"));
    EXPECT_EQ (run.output.length(), manager::keptOutputBytes);
}

TEST (ChildRun, AProgramKilledFromOutsideIsSignalled)
{
    TempFolder temp;
    const auto pidFile = temp / "pid";
    // runChild blocks this thread until the program ends, so the kill has to come from another
    // one. It polls for the pid file up to 10000 times, a millisecond apart; without a pid nothing
    // is killed and the end is not signalled.
    std::thread killer ([&pidFile]
    {
        for (int i = 0; i < 10000 && pidFile.loadFileAsString().trim().isEmpty(); ++i)
            juce::Thread::sleep (1);

        // A pid of 0 would be this test's own process group.
        if (const auto pid = pidFile.loadFileAsString().trim().getIntValue(); pid > 0)
            ::kill (pid, SIGKILL);
    });

    // exec puts sleep in the shell's place under the same pid, so the kill hits the very process
    // that runChild started and not a child of it.
    const auto run = manager::runChild (shell ("echo $$ > '" + pidFile.getFullPathName() + "'; exec sleep 30"));
    killer.join();

    EXPECT_EQ (run.end, ChildRun::signalled);
}

// The condition is tested before the clock, so one that already holds passes whatever the limit.
// Otherwise it is asked again after each sleep until the limit has passed.
template <typename Condition>
bool within (int limitMs, Condition condition)
{
    for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs; ! condition();)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

/** Gone, or a zombie nobody has collected yet: no longer running. Read through ps, which both
    systems have. */
bool stopped (int pid)
{
    juce::ChildProcess ps;

    // When ps cannot be started the process counts as still running, so the tests fail instead of
    // passing unproved.
    if (! ps.start (juce::StringArray { "ps", "-o", "stat=", "-p", juce::String (pid) }))
        return false;

    // "stat=" asks for the column without a heading, so a process that is gone gives an empty
    // text. The output is read to its end before the wait.
    const auto state = ps.readAllProcessOutput().trim();
    ps.waitForProcessToFinish (5000);
    return state.isEmpty() || state.startsWithChar ('Z');
}

/** A helper with a child of its own, both in its process group: writes both process ids to
    `pids` and waits for the child. */
juce::StringArray helperWithAChild (const juce::File& pids)
{
    const auto path = pids.getFullPathName();
    // The ids go to a ".part" file that mv then renames, so a reader finds either no file or both
    // ids. $$ is the shell, $! the sleep in the background, and wait keeps the shell alive as long
    // as its child.
    return shell ("sleep 30 & echo \"$$ $!\" > '" + path + ".part' && mv '" + path + ".part' '" + path + "'; wait");
}

/** The helper's and its child's process ids, once written. */
std::vector<int> pidsIn (const juce::File& pids)
{
    std::vector<int> found;
    // A file that never appears is not reported here: the result is then empty, and the callers'
    // check for two ids fails.
    within (10000, [&] { return pids.existsAsFile(); });

    for (const auto& word : juce::StringArray::fromTokens (pids.loadFileAsString(), " \n", ""))
        if (word.getIntValue() > 0)
            found.push_back (word.getIntValue());

    return found;
}

TEST (ChildRun, AHelperAndItsOwnChildEndWhenTheAppIsKilled)
{
    TempFolder temp;
    const auto pids = temp / "pids";
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    // This test program stands in for the app: it runs the helper through runChild.
    juce::StringArray app { self, "--run-child" };
    app.addArray (helperWithAChild (pids));
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (app, 0));

    const auto helpers = pidsIn (pids);
    ASSERT_EQ (helpers.size(), 2u);
    // This kill cannot be caught, so the app gets no chance to end its helpers on the way out.
    ASSERT_TRUE (process.kill());

    for (const auto pid : helpers)
        EXPECT_TRUE (within (5000, [pid] { return stopped (pid); })) << pid;
}

TEST (ChildRun, TheTimeLimitAndTheQuitEndTheHelpersWholeGroup)
{
    for (const bool quit : { false, true })
    {
        TempFolder temp;
        const auto pids = temp / "pids";
        ChildRun run;
        // Runs on a thread because runChild blocks. With quit there is no time limit, so only
        // endChildren can end the helper before its 30 seconds are over; otherwise the limit of
        // one second does.
        std::thread helper ([&] { run = manager::runChild (helperWithAChild (pids), quit ? -1 : 1000); });

        const auto helpers = pidsIn (pids);

        // Comes after pidsIn, so the helper and its child are both known to have started before
        // they are told to end.
        if (quit)
            manager::endChildren();

        // The join comes before the ASSERT, which returns on failure: destroying a thread that is
        // still joinable would end the whole test program. It also makes `run` complete before it
        // is read.
        helper.join();
        ASSERT_EQ (helpers.size(), 2u) << quit;
        EXPECT_EQ (run.end, quit ? ChildRun::signalled : ChildRun::timedOut) << quit;

        for (const auto pid : helpers)
            EXPECT_TRUE (within (5000, [pid] { return stopped (pid); })) << quit << " " << pid;
    }
}

TEST (SystemRemover, AnythingButAnExitOfItsOwnIsAFailure)
{
    const std::pair<juce::StringArray, juce::String> table[] {
        { shell ("exit 0"), "" },
        { shell ("exit 126"), "permission_refused" },   // the Linux tool's dismissed dialog
        { shell ("exit 1"), "install_failed" },
        { shell ("kill -KILL $$"), "install_failed" },
        { shell ("kill -TERM $$"), "install_failed" },
        { { "/nonexistent/pkexec" }, "install_failed" },
        { shell ("head -c 1000000 /dev/zero >&2; exit 0"), "" },
    };

    for (const auto& [command, answer] : table)
    {
        // The removal is built as for a real bundle and then gets the row's command in place of
        // its own, so the bundle named here is not touched.
        auto removal = manager::removalOf ({ "/Library/Audio/Plug-Ins/VST3/Tarvo Verb.vst3" }, "en");
        removal.command = command;
        EXPECT_EQ (manager::systemRemover() (removal), answer) << command.joinIntoString (" ");
    }
}

//==============================================================================
/** The built program in its file install mode, started with its process id known. */
struct FileInstall
{
    FileInstall (const juce::File& home, const juce::File& package)
    {
        // env takes away the display variables, points HOME at the test's folder and then becomes
        // the program itself, so `pid` is the app's own and signals reach it directly.
        const std::vector<std::string> words { "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                               "HOME=" + home.getFullPathName().toStdString(), BREVATON_APP_PATH,
                                               "--install-file", package.getFullPathName().toStdString(), "tarvo-verb" };
        // These pointers lead into `words`, which must stay unchanged until posix_spawn has
        // returned. The array has to end with a null pointer.
        std::vector<char*> argv;

        for (const auto& word : words)
            argv.push_back (const_cast<char*> (word.c_str()));

        argv.push_back (nullptr);
        int pipe[2];
        EXPECT_EQ (::pipe (pipe), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, pipe[1], 1);
        posix_spawn_file_actions_addclose (&actions, pipe[0]);
        EXPECT_EQ (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy (&actions);
        ::close (pipe[1]);
        // The parent's copy of the pipe's write end is closed by now; while it was open, the read
        // in finish() could never come to an end.
        output = pipe[0];
    }

    /** What it printed, once it has ended. */
    std::string finish()
    {
        // The output is read to its end before waitpid, so a program that prints more than the
        // pipe holds cannot block for ever. Call it once: it closes the pipe and collects the
        // process.
        std::string printed;
        char buffer[256];

        for (ssize_t count; (count = ::read (output, buffer, sizeof (buffer))) > 0;)
            printed.append (buffer, (size_t) count);

        ::close (output);
        ::waitpid (pid, nullptr, 0);
        return printed;
    }

    pid_t pid = -1;
    int output = -1;
};

/** A package whose unpacking takes a while: 64 MiB of zeros in each bundle. */
struct KilledDuringUnpacking : ::testing::Test
{
    TempFolder temp;
    juce::File home = temp / "home";
    manager::Paths paths = manager::Paths::forHome (home);
    juce::File package = temp / "big.zip";
    std::map<std::string, std::string> before;

    void SetUp() override
    {
        const auto old = temp / "old.zip";
        const auto big = R"({"zeros": 67108864})";
        makeZips ({ { old, macPackage ("Tarvo Verb", "1.0.0") },
                    { package, macPackage ("Tarvo Verb", "2.0.0")
                                   + std::vector<Entry> { { "Tarvo Verb.component/Contents/Resources/big", Entry::file, "", 0644, big },
                                                          { "Tarvo Verb.vst3/Contents/Resources/big", Entry::file, "", 0644, big } } } });
        // Version 1.0.0 is installed for real first, and the tree recorded after it is what must
        // still be there once the update to 2.0.0 has been killed.
        ASSERT_EQ (manager::installFile (paths, old, "tarvo-verb"), "");
        before = installedTree();
    }

    // Maps each full path in the two user folders to its bytes, so a file that is missing, added
    // or altered makes two trees differ.
    std::map<std::string, std::string> installedTree() const
    {
        std::map<std::string, std::string> tree;

        for (const auto& folder : { paths.userComponents, paths.userVst3 })
            for (const auto& name : treeOf (folder))
                tree[folder.getChildFile (name).getFullPathName().toStdString()] = fileBytes (folder.getChildFile (name));

        return tree;
    }

    bool writingBigFile() const
    {
        for (const auto& entry : juce::RangedDirectoryIterator (paths.support.getChildFile ("staging"), true, "big"))
            if (entry.getFile().getSize() > 0)
                return true;

        return false;
    }

    /** Lets the app run in small steps until it is writing a large file, and leaves it stopped
        there. */
    void stopWhileItWrites (int pid)
    {
        ::kill (pid, SIGSTOP);

        ASSERT_TRUE (within (20000, [&]
        {
            // Looked at while the app is stopped, so it cannot finish the file between the check
            // and the kill that follows. Each further round lets it run for about a millisecond.
            if (writingBigFile())
                return true;

            ::kill (pid, SIGCONT);
            juce::Thread::sleep (1);
            ::kill (pid, SIGSTOP);
            return false;
        }));
    }
};
} // namespace

TEST_F (KilledDuringUnpacking, TheOldBundleIsWholeAndNothingHalfWrittenIsPlaced)
{
    FileInstall app (home, package);
    stopWhileItWrites (app.pid);
    ::kill (app.pid, SIGKILL);
    // Returns after waitpid, so the app is gone before the tree is read. SIGKILL also ends a
    // process that is stopped.
    app.finish();

    EXPECT_EQ (installedTree(), before);
}
