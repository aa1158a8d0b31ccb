/*
 * Serves plug-in zips over local HTTP for the batch install tests, and helps them read an
 * installed bundle's version and plant system-wide copies. A test fills the package table first;
 * for a matching request the handler logs the path and Authorization header, then answers from the
 * table, and the test reads the logs back afterwards. The table and both logs are shared between
 * the test's thread and the server's, so one mutex guards them. The platform and pacing fields
 * have no lock and may change only while no request runs.
 */
#pragma once

#include "InstallSupport.h"
#include "Catalogue.h"
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace testing_support
{

/** Serves plug-in packages at /v1/download/<id>/<platform> as the account server would. */
class PackageServer
{
public:
    struct Package
    {
        std::string bytes;
        // Sent as the x-sha256 header; nullopt leaves the header out altogether.
        std::optional<std::string> claim;
    };

    PackageServer()
        : server ([this] (httplib::Server& s)
          {
              s.Get (R"(/v1/download/([a-z-]+)/([a-z]+))", [this] (const httplib::Request& request, httplib::Response& response)
              {
                  // Both logs grow under one lock, a missing header adding an empty string, so
                  // equal indexes belong to the same request. Requests that end in 404 are logged
                  // too.
                  std::lock_guard<std::mutex> lock (mutex);
                  asked.push_back (request.path);
                  bearers.push_back (request.get_header_value ("Authorization"));
                  const auto found = packages.find (request.matches[1]);

                  if (found == packages.end() || request.matches[2] != platform)
                  {
                      response.status = 404;
                      return;
                  }

                  if (found->second.claim)
                      response.set_header ("x-sha256", *found->second.claim);

                  // The slow path gets its own copy of the bytes, because the body is sent after
                  // this handler has returned and released the lock, when set() may replace the
                  // package.
                  if (pauseMs == 0)
                      response.set_content (found->second.bytes, "application/zip");
                  else
                      sendSlowly (std::make_shared<std::string> (found->second.bytes), response);
              });
          })
    {
    }

    // Lets a slow body stop at its next 5 ms check instead of sleeping out its pause.
    ~PackageServer() { gone = true; }

    /** Serves a package made from `entries` with its correct claim; returns that claim. */
    std::string add (const TempFolder& temp, const std::string& id, const std::vector<Entry>& entries)
    {
        const auto zip = temp / ("fixture-" + juce::String (id) + ".zip");
        makeZip (zip, entries);
        const auto claim = referenceSha256 (zip).toStdString();
        set (id, { fileBytes (zip), claim });
        return claim;
    }

    /** A mac package of a catalogue plug-in, its bundles carrying `version`. */
    std::string addPlugin (const TempFolder& temp, const std::string& id, const std::string& version = "2.0.0")
    {
        // The id has to be in the catalogue, whose entry gives the bundle its name.
        const auto& name = manager::findPlugin (id)->name.toStdString();
        return add (temp, id, platform == "mac" ? macPackage (name, version) : bundle (name + ".vst3", version));
    }

    void set (const std::string& id, Package package)
    {
        std::lock_guard<std::mutex> lock (mutex);
        packages[id] = std::move (package);
    }

    Package get (const std::string& id)
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Ask only for an id that was set: operator[] adds an empty package for an unknown one,
        // which would then be served instead of a 404.
        return packages[id];
    }

    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return asked;
    }

    std::vector<std::string> authorizations()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return bearers;
    }

    juce::String origin() const { return server.origin(); }

    std::string platform = "mac";

    /** A slow line: the body goes out in pieces of this size with a pause after each; 0 sends it
        at once. Set between requests. */
    size_t piece = 1 << 16;
    int pauseMs = 0;

private:
    void sendSlowly (std::shared_ptr<const std::string> bytes, httplib::Response& response)
    {
        response.set_content_provider (bytes->size(), "application/zip",
            [this, bytes, piece = piece, pauseMs = pauseMs] (size_t at, size_t, httplib::DataSink& sink)
            {
                // With the default piece, 150000 bytes go out as 65536, 65536 and 18928. Returning
                // false ends the transfer early.
                if (! sink.write (bytes->data() + at, std::min (piece, bytes->size() - at)))
                    return false;

                for (int waited = 0; waited < pauseMs && ! gone; waited += 5)
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));

                return ! gone;
            });
    }

    std::atomic<bool> gone { false };
    std::mutex mutex;
    std::map<std::string, Package> packages;
    std::vector<std::string> asked, bearers;
    // Declared last, so it is destroyed first, while the mutex, table and logs its handler uses
    // still exist.
    LocalServer server;
};

inline juce::String bundleVersion (const juce::File& bundleFolder)
{
    // A missing file reads as an empty string, so a bundle that was not installed fails a version
    // comparison.
    return bundleFolder.getChildFile ("Contents/Versions/A/data").loadFileAsString();
}

/** An old system-wide copy of a plug-in, as the removal would find it. */
inline void addSystemCopies (const manager::Paths& paths, const juce::String& id)
{
    const auto& name = manager::findPlugin (id)->name;
    // create() makes the parent folders too, and that is what brings the bundle folder into being.
    ASSERT_TRUE (paths.systemComponents.getChildFile (name + ".component/Contents/Info.plist").create());
    ASSERT_TRUE (paths.systemVst3.getChildFile (name + ".vst3/Contents/Info.plist").create());
}

} // namespace testing_support
