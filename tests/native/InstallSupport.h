#pragma once

// Shared pieces of the installation tests: a local HTTP server on an ephemeral port, zip fixtures
// made by the harness's zipfixture.py (python's zipfile can write symbolic links and permission
// bits) and package trees shaped like real bundles.

#include <gtest/gtest.h>
#include <httplib.h>
#include <juce_core/juce_core.h>
#include "TempComputer.h"
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_support
{

/** An HTTP server on 127.0.0.1 with an ephemeral port, serving the routes a test sets up. */
class LocalServer
{
public:
    explicit LocalServer (const std::function<void (httplib::Server&)>& routes)
    {
        routes (server);
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });

        for (int i = 0; i < 5000 && ! server.is_running(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~LocalServer()
    {
        server.stop();
        thread.join();
    }

    juce::String origin() const { return "http://127.0.0.1:" + juce::String (port); }

    int requests() const { return count; }

    /** Counts a request; handlers call it so tests can tell whether anything was asked. */
    void seen() { ++count; }

private:
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<int> count { 0 };
};

/** One entry of a zip fixture. */
struct Entry
{
    enum Kind { file, folder, link };

    std::string name;
    Kind kind = file;
    std::string content = "x";
    int mode = 0644;
};

inline void makeZip (const juce::File& zip, const std::vector<Entry>& entries)
{
    juce::Array<juce::var> list;

    for (const auto& entry : entries)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("name", juce::String::fromUTF8 (entry.name.c_str()));
        item->setProperty ("kind", (int) entry.kind);
        item->setProperty ("content", juce::String::fromUTF8 (entry.content.c_str()));
        item->setProperty ("mode", entry.mode);
        list.add (juce::var (item));
    }

    const auto listing = zip.getSiblingFile (zip.getFileName() + ".listing.json");
    ASSERT_TRUE (listing.replaceWithText (juce::JSON::toString (list)));

    juce::ChildProcess python;
    ASSERT_TRUE (python.start (juce::StringArray { "python3", BREVATON_TEST_HARNESS "/zipfixture.py",
                                                    listing.getFullPathName(), zip.getFullPathName() }));
    const auto output = python.readAllProcessOutput();
    python.waitForProcessToFinish (30000);
    ASSERT_EQ (python.getExitCode(), 0u) << output;
    listing.deleteFile();
}

/** A bundle folder with a version record, an executable and a Versions/Current style link. */
inline std::vector<Entry> bundle (const std::string& name, const std::string& version = "2.0.0")
{
    return {
        { name + "/", Entry::folder },
        { name + "/Contents/", Entry::folder },
        { name + "/Contents/Info.plist", Entry::file, "<plist><string>" + version + "</string></plist>" },
        { name + "/Contents/MacOS/", Entry::folder },
        { name + "/Contents/MacOS/binary", Entry::file, "#!/bin/sh\n", 0755 },
        { name + "/Contents/Versions/A/", Entry::folder },
        { name + "/Contents/Versions/A/data", Entry::file, version },
        { name + "/Contents/Versions/Current", Entry::link, "A" },
    };
}

inline std::vector<Entry> operator+ (std::vector<Entry> a, const std::vector<Entry>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** A mac package for a plug-in whose bundle base name is `name`. */
inline std::vector<Entry> macPackage (const std::string& name, const std::string& version = "2.0.0")
{
    return bundle (name + ".component", version) + bundle (name + ".vst3", version);
}

inline std::string fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

/** SHA-256 by the system's sha256sum, independent of the one under test. */
inline juce::String referenceSha256 (const juce::File& file)
{
    juce::ChildProcess tool;

    if (! tool.start (juce::StringArray { "sha256sum", "--", file.getFullPathName() }))
        return {};

    return tool.readAllProcessOutput().upToFirstOccurrenceOf (" ", false, false).trim();
}

/** Every file and folder below `folder`, relative, sorted; links are listed, not followed. */
inline std::vector<std::string> treeOf (const juce::File& folder)
{
    std::vector<std::string> names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                          juce::File::FollowSymlinks::no))
        names.push_back (entry.getFile().getRelativePathFrom (folder).toStdString());

    std::sort (names.begin(), names.end());
    return names;
}

/** Every entry below `folder` by lstat, as what a copy must keep: the kind, the permission
    bits, a file's size, content and modification time, a link's target. */
inline std::map<std::string, std::string> snapshotOf (const juce::File& folder)
{
    std::map<std::string, std::string> entries;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                          juce::File::FollowSymlinks::no))
    {
        const auto path = entry.getFile().getFullPathName().toStdString();
        struct stat info {};
        std::string description;

        if (::lstat (path.c_str(), &info) != 0)
            description = "unreadable";
        else if (S_ISLNK (info.st_mode))
            description = "link -> " + entry.getFile().getNativeLinkedTarget().toStdString();
        else
            description = std::string (S_ISDIR (info.st_mode) ? "folder " : S_ISREG (info.st_mode) ? "file " : "other ")
                        + std::to_string (info.st_mode & 07777);

        if (S_ISREG (info.st_mode))
        {
            const auto content = fileBytes (entry.getFile());
            description += " " + std::to_string (content.size()) + " bytes, hash " + std::to_string (std::hash<std::string>{} (content))
                         + ", modified " + std::to_string ((long long) info.st_mtime);
        }

        entries[entry.getFile().getRelativePathFrom (folder).toStdString()] = description;
    }

    return entries;
}

/** Runs a command and gives its output and exit code; -1 when it cannot start or hangs. */
inline std::pair<int, juce::String> runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command))
        return { -1, {} };

    const auto output = process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (30000))
    {
        process.kill();
        return { -1, output };
    }

    return { (int) process.getExitCode(), output };
}

/** A small tmpfs mounted for the test: another file system, which really fills up. Declared
    after the TempFolder it lies in, so that it is unmounted before that is removed. */
struct OtherVolume
{
    OtherVolume (const juce::File& where, const juce::String& size)
        : dir (where)
    {
        dir.createDirectory();
        const auto [status, output] = runCommand ({ "mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir.getFullPathName() });
        mounted = status == 0;
        refusal = output.trim();
    }

    ~OtherVolume()
    {
        if (mounted)
            runCommand ({ "umount", "-l", dir.getFullPathName() });
    }

    juce::File dir;
    bool mounted = false;
    juce::String refusal;
};

/** A real second process holding an exclusive lock on `file` (made when missing) until stopped,
    as another running copy of the program would. */
class LockHolder
{
public:
    explicit LockHolder (const juce::File& file)
    {
        const char* script = "import fcntl, sys, time\n"
                             "f = open(sys.argv[1], 'a')\n"
                             "fcntl.flock(f, fcntl.LOCK_EX)\n"
                             "print('held', flush=True)\n"
                             "time.sleep(600)\n";

        if (process.start (juce::StringArray { "python3", "-c", script, file.getFullPathName() }))
        {
            char line[8] = {};
            held = process.readProcessOutput (line, 4) == 4 && juce::String (line, 4) == "held";
        }
    }

    ~LockHolder() { stop(); }

    /** Ends the process the hard way and waits until it is gone, its lock with it. */
    void stop()
    {
        if (process.isRunning())
        {
            process.kill();
            process.waitForProcessToFinish (10000);
        }
    }

    bool held = false;

private:
    juce::ChildProcess process;
};

struct AppRun
{
    int status = -1;
    juce::String out;
};

/** Runs the built program without a display, with HOME pointing at `home`. */
inline AppRun runApp (const juce::File& home, const juce::StringArray& args)
{
    juce::StringArray command { "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                "HOME=" + home.getFullPathName(), BREVATON_APP_PATH };
    command.addArray (args);

    juce::ChildProcess app;
    AppRun run;

    if (! app.start (command, juce::ChildProcess::wantStdOut))
        return run;

    run.out = app.readAllProcessOutput();

    if (app.waitForProcessToFinish (60000))
        run.status = (int) app.getExitCode();
    else
        app.kill();

    return run;
}

} // namespace testing_support
