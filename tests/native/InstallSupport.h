#pragma once

// Shared pieces of the installation tests: a local HTTP server on an ephemeral port, zip fixtures
// made by the harness's zipfixture.py (python's zipfile can write symbolic links and permission
// bits) and package trees shaped like real bundles.

#include <gtest/gtest.h>
#include <httplib.h>
#include <juce_core/juce_core.h>
#include "TempComputer.h"
#include <functional>
#include <string>
#include <thread>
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

} // namespace testing_support
