#pragma once

#include "Accounts.h"

#include <httplib.h>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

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
    };

    static constexpr const char* demoEmail = "demo@brevaton.audio";
    static constexpr const char* demoPassword = "Brevaton-Demo-2026";

    explicit DevServer (Options options);

    /** A version text the server accepts: short, and only letters, digits and . + - _ */
    static bool isValidVersion (const juce::String& version);

    /** Binds the port; the port bound, or -1. */
    int bind();

    /** Serves until `stop`; false when the server could not run. */
    bool run();

    /** Safe from any thread. */
    void stop();

    /** One answer, before it is written out. */
    struct Reply;

private:
    struct Package
    {
        std::string bytes;
        juce::String sha256;
    };

    void handle (const httplib::Request& request, httplib::Response& response);
    void route (const httplib::Request& request, Reply& reply);
    void routeAuth (const juce::String& path, const juce::var& body, Reply& reply);
    void routeControl (const httplib::Request& request, const juce::String& path, Reply& reply);
    void serveDownload (const juce::String& id, const juce::String& platform, Reply& reply);
    void serveManual (const juce::String& line, Reply& reply);
    void serveFile (const std::string& bytes, const juce::String& sha256, const char* type,
                    const juce::String& fault, Reply& reply);
    juce::var pluginList (const juce::String& language, bool full);
    juce::String takeFault (const juce::String& key);
    juce::String announce (const juce::String& email, const juce::String& code, bool isNew);
    void remember (const httplib::Request& request, const Reply& reply);
    void reset();

    juce::int64 now() const;
    static bool isAllowedOrigin (const juce::String& origin);
    static bool isLoopbackHost (const juce::String& host);

    Options options;
    httplib::Server http;
    Accounts accounts;
    std::atomic<juce::int64> clockOffset { 0 };

    std::mutex lock;
    std::map<juce::String, juce::String> versions;
    std::map<juce::String, std::pair<juce::String, int>> faults;
    std::map<juce::String, std::shared_ptr<const Package>> packages;
    juce::Array<juce::var> requests;
    int nextRequest = 1;
};

} // namespace devserver
