#pragma once

// Shared pieces of the installation tests: local HTTP servers on ephemeral ports (plain, https,
// hand-written, and one with the faults of a real line), zip fixtures made by the harness's
// zipfixture.py (python's zipfile can write symbolic links and permission bits; the script can
// then make an archive's directories disagree) and package trees shaped like real bundles.

#include <gtest/gtest.h>
#include <httplib.h>
#include <juce_core/juce_core.h>
#include "Loopback.h"
#include "TempComputer.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <vector>

namespace testing_support
{

/** A certificate and its key, for a server that speaks https. */
struct Tls
{
    juce::File certificate, key;
};

/** An HTTP server on 127.0.0.1 with an ephemeral port, serving the routes a test sets up; with
    `tls` it speaks https. */
class LocalServer
{
public:
    explicit LocalServer (const std::function<void (httplib::Server&)>& routes, const Tls* tls = nullptr)
        : server (serverFor (tls)),
          scheme (tls == nullptr ? "http" : "https")
    {
        routes (*server);
        port = server->bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server->listen_after_bind(); });

        for (int i = 0; i < 5000 && ! server->is_running(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~LocalServer()
    {
        server->stop();
        thread.join();
    }

    juce::String origin() const { return scheme + "://127.0.0.1:" + juce::String (port); }

    int requests() const { return count; }

    /** Counts a request; handlers call it so tests can tell whether anything was asked. */
    void seen() { ++count; }

private:
    // A cpp-httplib built without OpenSSL serves plain HTTP only.
    static std::unique_ptr<httplib::Server> serverFor (const Tls* tls)
    {
       #ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        if (tls != nullptr)
            return std::make_unique<httplib::SSLServer> (tls->certificate.getFullPathName().toRawUTF8(),
                                                         tls->key.getFullPathName().toRawUTF8());
       #else
        jassert (tls == nullptr);
       #endif

        return std::make_unique<httplib::Server>();
    }

    std::unique_ptr<httplib::Server> server;
    juce::String scheme;
    std::thread thread;
    int port = 0;
    std::atomic<int> count { 0 };
};

/** Answers one connection with a fixed, hand-written response and closes it: for header bytes
    that a server library refuses to send, or a body that ends where the connection does. */
class RawServer
{
public:
    explicit RawServer (std::string responseText) : response (std::move (responseText))
    {
        listener = listenOnLoopback (1, port);
        thread = std::thread ([this] { answerOnce(); });
    }

    ~RawServer()
    {
        thread.join();
        ::close (listener);
    }

    juce::String origin() const { return "http://127.0.0.1:" + juce::String (port); }

private:
    void answerOnce()
    {
        pollfd waiting { listener, POLLIN, 0 };

        if (::poll (&waiting, 1, 10000) != 1)
            return;

        const auto connection = ::accept (listener, nullptr, nullptr);
        std::string request;
        char buffer[1024];

        while (request.find ("\r\n\r\n") == std::string::npos)
        {
            pollfd readable { connection, POLLIN, 0 };
            if (::poll (&readable, 1, 10000) != 1)
                break;

            const auto count = ::read (connection, buffer, sizeof (buffer));
            if (count <= 0)
                break;

            request.append (buffer, (size_t) count);
        }

        ::write (connection, response.data(), response.size());
        ::close (connection);
    }

    std::string response;
    int listener = -1;
    int port = 0;
    std::thread thread;
};

/** Serves one body at every path with the faults of a real line: a cut after some bytes, a slow
    sender, a sender that stops, and range answers right or wrong. Settings are changed between
    requests, never during one. */
class BodyServer
{
public:
    /** How a request for the rest of the body ("Range" with a matching or absent "If-Range") is
        answered. */
    enum class RangeAnswer { rest, whole, wrongRange, otherValidator, unsatisfiable };

    /** What one request asked for and how much of the body it was sent. */
    struct Seen
    {
        std::string range, ifRange, authorization;
        size_t sent = 0;
    };

    std::string body;
    std::optional<std::string> etag, claim;
    bool announceLength = true;
    RangeAnswer rangeAnswer = RangeAnswer::rest;

    /** The next answer closes its connection after this many body bytes. */
    std::optional<size_t> cutOnce;

    /** Every answer stops sending after this many body bytes until the server goes away. */
    std::optional<size_t> holdAfter;

    /** Every answer waits before its head until the server goes away. */
    bool holdHead = false;

    /** A slow sender: pieces of this size with a pause after each. */
    size_t piece = 1 << 16;
    int pauseMs = 0;

    BodyServer() = default;

    ~BodyServer() { gone = true; }

    juce::String origin() const { return server.origin(); }

    juce::String url() const { return origin() + "/body"; }

    std::vector<Seen> requests()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return seen;
    }

    /** Body bytes sent so far over every answer. */
    size_t sent()
    {
        size_t total = 0;

        for (const auto& request : requests())
            total += request.sent;

        return total;
    }

private:
    struct Plan
    {
        int status = 200;
        size_t offset = 0;
        std::string contentRange, etag;
    };

    Plan planFor (const httplib::Request& request) const
    {
        Plan plan { 200, 0, {}, etag.value_or ("") };
        const auto range = request.get_header_value ("Range");
        const auto ifRange = request.get_header_value ("If-Range");
        const auto validator = etag ? *etag : claim.value_or ("");

        if (range.rfind ("bytes=", 0) != 0 || (! ifRange.empty() && ifRange != validator))
            return plan;

        const auto start = (size_t) std::stoull (range.substr (6));
        const auto rest = [&] (size_t from)
        {
            return "bytes " + std::to_string (from) + "-" + std::to_string (body.size() - 1) + "/" + std::to_string (body.size());
        };

        switch (rangeAnswer)
        {
            case RangeAnswer::rest:           return { 206, start, rest (start), plan.etag };
            case RangeAnswer::whole:          return plan;
            case RangeAnswer::wrongRange:     return { 206, 0, rest (0), plan.etag };
            case RangeAnswer::otherValidator: return { 206, start, rest (start), "\"another\"" };
            case RangeAnswer::unsatisfiable:  return { 416, 0, "bytes */" + std::to_string (body.size()), plan.etag };
        }

        return plan;
    }

    void answer (const httplib::Request& request, httplib::Response& response)
    {
        // This server makes its own range answers, right or wrong, instead of the library's.
        const_cast<httplib::Request&> (request).ranges.clear();

        size_t index = 0;
        std::optional<size_t> cut;
        {
            std::lock_guard<std::mutex> lock (mutex);
            seen.push_back ({ request.get_header_value ("Range"), request.get_header_value ("If-Range"),
                              request.get_header_value ("Authorization") });
            index = seen.size() - 1;
            cut = std::exchange (cutOnce, std::nullopt);
        }

        if (holdHead)
            waitUntilGone();

        const auto plan = planFor (request);
        response.status = plan.status;

        if (! plan.etag.empty())
            response.set_header ("ETag", plan.etag);

        if (claim)
            response.set_header ("x-sha256", *claim);

        if (! plan.contentRange.empty())
            response.set_header ("Content-Range", plan.contentRange);

        if (plan.status == 416)
            return;

        const auto length = body.size() - plan.offset;
        const auto limit = std::min (cut.value_or (length), holdAfter.value_or (length));

        auto send = [this, plan, length, limit, cut, index] (size_t at, httplib::DataSink& sink)
        {
            if (at >= limit && limit < length)
            {
                if (! cut)
                    waitUntilGone();

                return false;
            }

            const auto count = std::min ({ piece, length - at, limit - at });

            // Counted before the write: the client may have read the bytes, and the test looked,
            // before this thread is back from writing them.
            {
                std::lock_guard<std::mutex> lock (mutex);
                seen[index].sent += count;
            }

            if (! sink.write (body.data() + plan.offset + at, count))
            {
                std::lock_guard<std::mutex> lock (mutex);
                seen[index].sent -= count;
                return false;
            }

            for (int waited = 0; waited < pauseMs && ! gone; waited += 5)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));

            if (at + count == length && ! announceLength)
                sink.done();

            return true;
        };

        if (announceLength)
            response.set_content_provider (length, "application/octet-stream",
                                           [send] (size_t at, size_t, httplib::DataSink& sink) { return send (at, sink); });
        else
            response.set_chunked_content_provider ("application/octet-stream", send);
    }

    void waitUntilGone() const
    {
        while (! gone)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    std::mutex mutex;
    std::vector<Seen> seen;
    std::atomic<bool> gone { false };
    LocalServer server { [this] (httplib::Server& s)
    {
        s.Get (".*", [this] (const httplib::Request& request, httplib::Response& response) { answer (request, response); });
    } };
};

/** The log's lines for as long as it lives. */
struct CapturedLog : juce::Logger
{
    CapturedLog() { juce::Logger::setCurrentLogger (this); }
    ~CapturedLog() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

/** One entry of a zip fixture. */
struct Entry
{
    enum Kind { file, folder, link, raw }; // raw: `mode` is the whole st_mode, file type included

    std::string name;
    Kind kind = file;
    std::string content = "x";
    int mode = 0644;
    std::string lies = "{}"; // what a crafted case changes, as tests/harness/zipfixture.py reads it
};

/** One zip fixture: `entries` written with python's zipfile, then as `lies` (JSON, see
    tests/harness/zipfixture.py) tells. */
struct Fixture
{
    juce::File zip;
    std::vector<Entry> entries;
    std::string lies = "{}";
};

inline juce::var jsonOf (const std::string& text)
{
    return juce::JSON::parse (juce::String::fromUTF8 (text.c_str()));
}

/** Writes every fixture in one run of python. */
inline void makeZips (const std::vector<Fixture>& fixtures)
{
    juce::Array<juce::var> descriptions;

    for (const auto& fixture : fixtures)
    {
        juce::Array<juce::var> list;

        for (const auto& entry : fixture.entries)
        {
            auto* item = new juce::DynamicObject();
            item->setProperty ("name", juce::String::fromUTF8 (entry.name.c_str()));
            item->setProperty ("kind", (int) entry.kind);
            item->setProperty ("content", juce::String::fromUTF8 (entry.content.c_str()));
            item->setProperty ("mode", entry.mode);
            item->setProperty ("lies", jsonOf (entry.lies));
            list.add (juce::var (item));
        }

        auto* description = new juce::DynamicObject();
        description->setProperty ("output", fixture.zip.getFullPathName());
        description->setProperty ("entries", list);
        description->setProperty ("lies", jsonOf (fixture.lies));
        descriptions.add (juce::var (description));
    }

    const auto listing = juce::File::createTempFile (".fixtures.json");
    ASSERT_TRUE (listing.replaceWithText (juce::JSON::toString (descriptions)));

    juce::ChildProcess python;
    ASSERT_TRUE (python.start (juce::StringArray { "python3", BREVATON_TEST_HARNESS "/zipfixture.py", listing.getFullPathName() }));
    const auto output = python.readAllProcessOutput();
    python.waitForProcessToFinish (60000);
    listing.deleteFile();
    ASSERT_EQ (python.getExitCode(), 0u) << output;
}

inline void makeZip (const juce::File& zip, const std::vector<Entry>& entries, const std::string& lies = "{}")
{
    makeZips ({ { zip, entries, lies } });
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

/** SHA-256 by the system's own tool (sha256sum; shasum on macOS), independent of the one under test. */
inline juce::String referenceSha256 (const juce::File& file)
{
    juce::ChildProcess tool;
   #if defined (__APPLE__)
    const juce::StringArray command { "/usr/bin/shasum", "-a", "256", "--", file.getFullPathName() };
   #else
    const juce::StringArray command { "sha256sum", "--", file.getFullPathName() };
   #endif

    if (! tool.start (command))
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

/** A small file system mounted for the test: another volume, which really fills up. On Linux
    a tmpfs (as root); on macOS a disk image of that size, attached by hdiutil. Declared after
    the TempFolder it lies in, so that it is unmounted before that is removed. */
struct OtherVolume
{
    OtherVolume (const juce::File& where, const juce::String& size)
        : dir (where)
    {
        dir.createDirectory();
       #if defined (__APPLE__)
        image = dir.getSiblingFile (dir.getFileName() + ".dmg");
        auto [status, output] = runCommand ({ "/usr/bin/hdiutil", "create", "-quiet", "-size", size, "-fs", "HFS+",
                                              "-volname", "BrevatonTest", "-layout", "NONE", image.getFullPathName() });

        if (status == 0)
            std::tie (status, output) = runCommand ({ "/usr/bin/hdiutil", "attach", "-quiet", "-nobrowse", "-noautoopen",
                                                      "-mountpoint", dir.getFullPathName(), image.getFullPathName() });
       #else
        const auto [status, output] = runCommand ({ "mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir.getFullPathName() });
       #endif
        mounted = status == 0;
        refusal = output.trim();
    }

    ~OtherVolume()
    {
       #if defined (__APPLE__)
        if (mounted)
            runCommand ({ "/usr/bin/hdiutil", "detach", "-quiet", "-force", dir.getFullPathName() });

        image.deleteFile();
       #else
        if (mounted)
            runCommand ({ "umount", "-l", dir.getFullPathName() });
       #endif
    }

   #if defined (__APPLE__)
    juce::File image;
   #endif

    juce::File dir;
    bool mounted = false;
    juce::String refusal;
};

#define SKIP_UNLESS_MOUNTED(volume) \
    if (! (volume).mounted) \
        GTEST_SKIP() << "no small volume could be mounted here (" << (volume).refusal << "); on Linux, run as root to test another volume"

/** A real second process holding a lock on `file` (made when missing; a folder works too) until
    stopped, as another running copy of the program would: exclusive, or shared. */
class LockHolder
{
public:
    explicit LockHolder (const juce::File& file, bool shared = false)
    {
        const char* script = "import fcntl, os, sys, time\n"
                             "p = sys.argv[1]\n"
                             "f = os.open(p, os.O_RDONLY if os.path.isdir(p) else os.O_RDONLY | os.O_CREAT)\n"
                             "fcntl.flock(f, fcntl.LOCK_SH if sys.argv[2] == 'shared' else fcntl.LOCK_EX)\n"
                             "print('held', flush=True)\n"
                             "time.sleep(600)\n";

        if (process.start (juce::StringArray { "python3", "-c", script, file.getFullPathName(),
                                               shared ? "shared" : "exclusive" }))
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

/** Runs the built program without a display, with HOME pointing at `home` and `environment`'s
    NAME=value entries added. */
inline AppRun runApp (const juce::File& home, const juce::StringArray& args, const juce::StringArray& environment = {})
{
    juce::StringArray command { "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                "HOME=" + home.getFullPathName() };
    command.addArray (environment);
    command.add (BREVATON_APP_PATH);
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
