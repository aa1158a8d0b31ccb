// The install road the page's `install` takes (download, verify, unpack, place), run once from the
// command line, and a small loopback server that hands one package file out as the account server
// would, for the benchmark and its baseline to fetch.
//
// Usage: install_bench install ORIGIN TOKEN ROOT PLUGIN[@VERSION][,...] [events|kept] [previous=FOLDER]
//                                                         installs into ROOT/home (system folders
//                                                         in ROOT/system); prints "ok" or the code;
//                                                         with "events" the batch is stoppable and
//                                                         its progress is made into the page's
//                                                         records, as the app's `install` does;
//                                                         with "kept" each package comes from the
//                                                         packages kept in ROOT alone, as going
//                                                         back does (the origin is never asked);
//                                                         the version (2.0.0 unless given) names
//                                                         what is kept and what is asked for;
//                                                         the old copies it replaced are deleted
//                                                         after "ok", as the app deletes them
//                                                         after its answer;
//                                                         with "previous" each package is made
//                                                         from FOLDER/PLUGIN.zip where there is
//                                                         one, the version before it
//        install_bench serve PACKAGE                      prints "listening on http://127.0.0.1:PORT",
//                                                         serves until stdin closes
//        install_bench unpack PACKAGE ROOT PLUGIN         unpacks, flushes and places the package
//                                                         into ROOT/home, timing each step; prints
//                                                         {"unpack": s, "flush": s, "place": s}

#include "Batch.h"
#include "Bridge.h"
#include "Staging.h"
#include "TempComputer.h"
#include "platform/Sha256.h"

#include <httplib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <thread>

namespace
{
/** What `install` takes beside the server and the plug-ins. */
struct InstallOptions
{
    bool withEvents = false;
    bool fromKept = false;
    juce::File previous;
};

/** The options after the plug-ins; nothing when one is not known. */
std::optional<InstallOptions> installOptions (const juce::StringArray& words)
{
    InstallOptions options;

    for (const auto& word : words)
    {
        const auto value = word.fromFirstOccurrenceOf ("=", false, false);

        if (word == "events")
            options.withEvents = true;
        else if (word == "kept")
            options.fromKept = true;
        else if (word.startsWith ("previous=") && value.isNotEmpty())
            options.previous = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else
            return std::nullopt;
    }

    return options;
}

int install (const juce::String& origin, const juce::String& token, const juce::File& root, const juce::String& plugins,
             const InstallOptions& options)
{
    const auto withEvents = options.withEvents;
    const auto& previous = options.previous;
    const auto paths = testing_support::pathsIn (root);
    const auto noRemoval = [] (const manager::Removal&) { return juce::String ("install_failed"); };
    manager::CancelState cancel;
    manager::BatchControl control;
    manager::Leftovers leftovers;
    control.leftovers = &leftovers;
    size_t events = 0, eventBytes = 0;

    // What the worker does for each event; the page's side runs on the message thread.
    if (withEvents)
    {
        control.cancel = &cancel;
        control.progress = [&] (const manager::Progress& progress)
        {
            eventBytes += juce::JSON::toString (manager::installProgressEvent (progress), true).length();
            ++events;
        };
    }

    // One batch of them all, as update all sends it.
    std::vector<manager::Item> items;

    for (const auto& plugin : juce::StringArray::fromTokens (plugins, ",", {}))
    {
        const auto id = plugin.upToFirstOccurrenceOf ("@", false, false);
        const auto kept = previous.getChildFile (id + ".zip");
        items.push_back ({ id, plugin.containsChar ('@') ? plugin.fromFirstOccurrenceOf ("@", false, false) : juce::String ("2.0.0"),
                           0, options.fromKept ? manager::fromKept : "",
                           previous != juce::File() && kept.existsAsFile() ? kept : juce::File() });
    }

    const auto outcome = manager::installAll (paths, origin, token, items, juce::File(), "en", noRemoval, control);

    std::cout << (outcome.isEmpty() ? juce::String ("ok") : outcome) << std::endl;

    // As the app's worker does once the page has its answer.
    leftovers.discard();

    if (withEvents)
        std::cerr << events << " events, " << eventBytes << " bytes of JSON" << std::endl;

    return outcome.isEmpty() ? 0 : 1;
}

int unpackFlushPlace (const juce::File& package, const juce::File& root, const juce::String& plugin)
{
    const auto paths = testing_support::pathsIn (root);
    const auto folders = manager::PlacingFolders::open (paths);
    const manager::BatchFolder batch (manager::placingStaging (paths));
    manager::Unpacked unpacked;
    auto seconds = [start = juce::Time::getMillisecondCounterHiRes()] () mutable
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        return (std::exchange (start, now) - now) / -1000.0;
    };

    auto outcome = batch.isValid() ? manager::unpack (paths, { plugin, package, {} }, batch.handle(), unpacked) : juce::String ("install_failed");
    const auto unpacking = seconds();
    outcome = outcome.isEmpty() ? manager::flushUnpacked (batch.handle()) : outcome;
    const auto flushing = seconds();
    outcome = outcome.isEmpty() ? manager::place (paths, unpacked, folders) : outcome;
    const auto placing = seconds();

    if (outcome.isNotEmpty())
    {
        std::cerr << "install_bench: " << outcome << "\n";
        return 1;
    }

    std::cout << "{\"unpack\": " << unpacking << ", \"flush\": " << flushing << ", \"place\": " << placing << "}" << std::endl;
    return 0;
}

/** Streams the file from disk in large blocks, as a file server would. */
void sendFile (int descriptor, size_t size, httplib::Response& response)
{
    response.set_content_provider (size, "application/zip",
        [descriptor, buffer = std::make_shared<std::vector<char>> (1 << 20)] (size_t offset, size_t length, httplib::DataSink& sink)
        {
            const auto count = pread (descriptor, buffer->data(), std::min (length, buffer->size()), (off_t) offset);
            return count > 0 && sink.write (buffer->data(), (size_t) count);
        });
}

int serve (const juce::File& package)
{
    const auto claim = manager::sha256OfFile (package).toStdString();
    const auto descriptor = open (package.getFullPathName().toRawUTF8(), O_RDONLY);
    struct stat status {};

    if (claim.empty() || descriptor < 0 || fstat (descriptor, &status) != 0)
    {
        std::cerr << "install_bench: cannot read " << package.getFullPathName() << "\n";
        return 1;
    }

    httplib::Server server;
    server.set_tcp_nodelay (true);
    server.Get (R"(/v1/download/[a-z-]+/mac)", [&] (const httplib::Request&, httplib::Response& response)
    {
        response.set_header ("x-sha256", claim);
        sendFile (descriptor, (size_t) status.st_size, response);
    });

    const auto port = server.bind_to_any_port ("127.0.0.1");
    std::cout << "listening on http://127.0.0.1:" << port << std::endl;

    std::thread stopper ([&server]
    {
        std::string line;
        while (std::getline (std::cin, line)) {}
        server.stop();
    });

    server.listen_after_bind();
    stopper.join();
    close (descriptor);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::StringArray args (argv, argc);
    const auto file = [] (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); };

    if (args[1] == "install" && args.size() >= 6)
        if (const auto options = installOptions (juce::StringArray (args.begin() + 6, args.size() - 6)))
            return install (args[2], args[3], file (args[4]), args[5], *options);

    if (args[1] == "serve" && args.size() == 3)
        return serve (file (args[2]));

    if (args[1] == "unpack" && args.size() == 5)
        return unpackFlushPlace (file (args[2]), file (args[3]), args[4]);

    std::cerr << "usage: install_bench install ORIGIN TOKEN ROOT PLUGIN[@VERSION][,...] [events|kept] [previous=FOLDER] | install_bench serve PACKAGE | install_bench unpack PACKAGE ROOT PLUGIN\n";
    return 2;
}
