#pragma once

#include "Accounts.h"
#include "Listener.h"
#include "Transfer.h"

#include <atomic>
#include <map>
#include <mutex>

namespace manager { struct Plugin; }

namespace devserver
{

/** The development account server: the sign-in and account requests, the plug-in lists, the
    packages and manuals, the page's cross-origin rules, and an optional control interface for
    demos and tests. Listens on 127.0.0.1 only. */
class DevServer
{
public:
    struct Options
    {
        int port = 8787;
        bool control = false;
        std::map<juce::String, juce::String> seedVersions;
        std::map<juce::String, juce::File> packageFiles;  // served as the plug-in's "mac" package
        juce::String demoEmail;      // the account every start and reset begins with
        juce::String demoPassword;
        int requestTimeMs = 5000;    // from a request's first byte until it has arrived whole
    };


    explicit DevServer (Options options);

    /** A version text the server accepts: short, and only letters, digits and . + - _ */
    static bool isValidVersion (const juce::String& version);

    /** Binds the port; the port bound, or -1. */
    int bind();

    /** Serves until `stop`; false when the server could not run. */
    bool run();

    /** Safe from any thread. */
    void stop();

private:
    /** A one-shot failure of the next downloads of a plug-in or a manual. */
    struct Fault
    {
        juce::String kind;
        int count = 0;
        std::uint64_t after = 0;
    };

    using Request = httplib::Request;
    using Response = httplib::Response;

    void routeAuth();
    void routeAccount();
    void routeFiles();
    void routeControl();
    void routeRest();

    httplib::Server::HandlerResponse preRoute (const Request& request, Response& response);
    void record (const Request& request, const Response& response);
    void print (const Request& request, const Response& response);

    void serveDownload (const Request& request, Response& response);
    void serveManual (const Request& request, Response& response);
    void serveFile (Transfer transfer, const Fault& fault, const Request& request, Response& response);
    Transfer packageOf (const manager::Plugin& plugin, const juce::String& platform);
    Transfer givenPackage (const manager::Plugin& plugin, const juce::File& file);
    juce::var pluginList (const juce::String& language, bool full);

    /** The binaries' size of the plug-in's packages, 0 when they are as made; under the lock. */
    std::uint64_t binarySizeOf (const juce::String& id) const;

    /** The notes of "id/version" in the language, or none; called with the lock held. */
    juce::String releaseNotes (const juce::String& key, const juce::String& language);

    /** The size of the plug-in's package as the list states it; called with the lock held. */
    std::uint64_t listedSize (const manager::Plugin& plugin);
    Fault takeFault (const juce::String& key);
    void reset();

    void setVersion (const Request& request, Response& response);
    void setFault (const Request& request, Response& response);
    void setPackageSize (const Request& request, Response& response);
    void setThrottle (const Request& request, Response& response);
    void listRequests (const Request& request, Response& response);

    juce::int64 now() const;

    Options options;
    Listener http;
    Accounts accounts;
    std::atomic<juce::int64> clockOffset { 0 };
    Throttle throttle;

    std::mutex lock;
    std::map<juce::String, juce::String> versions;
    /** Release notes a demo or a test gave a version, by "id/version": a record from language to text. */
    std::map<juce::String, juce::var> givenNotes;
    std::map<juce::String, std::uint64_t> packageSizes;
    std::map<juce::String, std::uint64_t> binarySizes;
    std::map<juce::String, std::uint64_t> ownSizes;
    std::map<juce::String, Fault> faults;
    std::map<juce::String, Transfer> packages;
    juce::Array<juce::var> requests;
    int nextRequest = 1;
};

} // namespace devserver
