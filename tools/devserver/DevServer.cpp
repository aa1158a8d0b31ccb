#include "DevServer.h"
#include "Catalogue.h"
#include "Errors.h"
#include "Manual.h"
#include "Packages.h"
#include "Products.h"
#include "Records.h"
#include "Replies.h"
#include "Secrets.h"

#include <cstdio>

namespace devserver
{

using manager::object;

namespace
{
    /** What the current request of this worker thread carries: found before routing, read by its
        handler and its record, cleared once it has been answered. */
    struct Caller
    {
        juce::String token;
        juce::String email;
    };

    thread_local Caller caller;

    juce::String bearerToken (const httplib::Request& request)
    {
        const auto header = juce::String (request.get_header_value ("Authorization"));

        if (! header.startsWithIgnoreCase ("Bearer "))
            return {};

        return header.substring (7).trim();
    }

    bool startsWith (const std::string& text, const char* prefix)
    {
        return text.rfind (prefix, 0) == 0;
    }

    /** Paths behind the sign-in: without a live session they answer 401 before anything else. */
    bool needsSession (const std::string& path)
    {
        return path == "/v1/auth/logout" || path == "/v1/account" || path == "/v1/account/password"
            || path == "/v1/plugins" || startsWith (path, "/v1/download/") || startsWith (path, "/v1/manual/");
    }

    /** An encoded slash or NUL in the path would let one segment pose as two, or end early. */
    bool hidesSeparator (const httplib::Request& request)
    {
        const auto path = juce::String (request.target).upToFirstOccurrenceOf ("?", false, false);
        return path.containsIgnoreCase ("%2f") || path.contains ("%00")
            || request.path.find ('\0') != std::string::npos;
    }

    bool isAllowedOrigin (const juce::String& origin)
    {
        if (origin == "juce://juce.backend")
            return true;

        for (auto host : { "http://127.0.0.1", "http://localhost" })
        {
            if (origin == host)
                return true;

            if (origin.startsWith (juce::String (host) + ":"))
            {
                const auto port = origin.fromFirstOccurrenceOf (juce::String (host) + ":", false, false);
                return port.isNotEmpty() && port.length() <= 5 && port.containsOnly ("0123456789");
            }
        }

        return false;
    }

    void allowOrigin (const httplib::Request& request, httplib::Response& response)
    {
        const auto origin = request.get_header_value ("Origin");

        if (! isAllowedOrigin (origin))
            return;

        response.set_header ("Access-Control-Allow-Origin", origin);
        response.set_header ("Vary", "Origin");
        response.set_header ("Access-Control-Expose-Headers", "x-sha256, content-length, retry-after");

        if (request.method == "OPTIONS")
        {
            response.set_header ("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            response.set_header ("Access-Control-Allow-Headers", "content-type, accept-language, authorization");
            response.set_header ("Access-Control-Max-Age", "0");
        }
    }

    /** Control characters and bytes outside ASCII as \xNN, so that no request can drive the
        terminal that shows the log. */
    std::string printable (const std::string& text)
    {
        std::string out;

        for (auto c : text)
        {
            const auto byte = (unsigned char) c;

            if (byte < 0x20 || byte >= 0x7f || c == '\\')
            {
                char escaped[8];
                std::snprintf (escaped, sizeof (escaped), "\\x%02x", byte);
                out += escaped;
            }
            else
            {
                out += c;
            }
        }

        return out;
    }

    void say (const juce::String& line)
    {
        std::printf ("%s\n", line.toRawUTF8());
        std::fflush (stdout);
    }

    juce::String announcement (const juce::String& email, const juce::String& code, bool isNew)
    {
        // The one secret shown on purpose: this stands in for the e-mail.
        return isNew ? "e-mail code for " + email + ": " + code + " (valid for 10 minutes)"
                     : "e-mail code for " + email + ": " + code + " (asked again within a minute, unchanged)";
    }

    /** {name: token}, or the error of a sign-in step. */
    void tokenOrError (httplib::Response& response, const char* name, const juce::String& error,
                       const juce::String& token)
    {
        if (error.isNotEmpty())
            return fail (response, error);

        answer (response, object ({ { name, token } }));
    }
}

DevServer::DevServer (Options o) : options (std::move (o))
{
    reset();

    http.set_payload_max_length (64 * 1024);

    // Idle connections are closed soon, so that a stop does not wait on them for long; a request
    // has the read time-out to arrive whole, each write the write time-out (see Listener).
    http.set_keep_alive_timeout (1);
    http.set_read_timeout (options.requestTimeMs / 1000, options.requestTimeMs % 1000 * 1000);
    http.set_write_timeout (5);

    // Address reuse for a quick restart, but no port sharing: a second server on a port in use
    // must fail rather than split the requests with the first.
    http.set_socket_options ([] (socket_t socket)
    {
        int yes = 1;
        setsockopt (socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    });

    http.set_pre_routing_handler ([this] (const Request& request, Response& response) { return preRoute (request, response); });
    // Recorded before the answer goes out, so that a client holding its answer finds it in the
    // record; printed once it has gone, a cut or stalled transfer included.
    http.set_post_routing_handler ([this] (const Request& request, Response& response) { record (request, response); });
    http.set_logger ([this] (const Request& request, const Response& response) { print (request, response); });

    http.Get ("/v1/showcase", [this] (const Request& request, Response& response)
    {
        const auto language = Products::languageOf (request.get_header_value ("Accept-Language"));
        answer (response, object ({ { "plugins", pluginList (language, false) } }));
    });

    routeAuth();
    routeAccount();
    routeFiles();

    if (options.control)
        routeControl();

    routeRest();
}

int DevServer::bind()
{
    return http.bindLoopback (options.port);
}

bool DevServer::run()
{
    return http.listen_after_bind();
}

void DevServer::stop()
{
    http.stop();
}

juce::int64 DevServer::now() const
{
    return juce::Time::currentTimeMillis() + clockOffset.load();
}

void DevServer::reset()
{
    accounts.clear();
    accounts.addAccount (options.demoEmail, options.demoPassword, juce::Time::currentTimeMillis());
    clockOffset = 0;
    throttle.bytesPerSecond = 0;
    throttle.bytesPerConnection = 0;

    std::lock_guard<std::mutex> guard (lock);
    versions.clear();

    for (const auto& plugin : manager::catalogue())
        versions[plugin.id] = Products::initialVersion (plugin.id);

    for (const auto& [id, version] : options.seedVersions)
        versions[id] = version;

    packageSizes.clear();
    binarySizes.clear();
    givenNotes.clear();
    faults.clear();
    requests.clear();
}

bool DevServer::isValidVersion (const juce::String& version)
{
    return version.isNotEmpty() && version.length() <= 32
        && version.containsOnly ("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+-_");
}

httplib::Server::HandlerResponse DevServer::preRoute (const Request& request, Response& response)
{
    using Outcome = httplib::Server::HandlerResponse;
    caller = {};

    if (! startsWith (request.path, "/control/"))
        allowOrigin (request, response);

    if (hidesSeparator (request))
    {
        fail (response, "bad_request");
        return Outcome::Handled;
    }

    if (request.method == "OPTIONS")
    {
        response.status = 204;
        return Outcome::Handled;
    }

    if (startsWith (request.path, "/v1/"))
    {
        caller.token = bearerToken (request);
        caller.email = accounts.sessionEmail (caller.token, now());

        // One gate for every path behind the sign-in, before its handler or the 404.
        if (needsSession (request.path) && caller.email.isEmpty())
        {
            fail (response, manager::errors::unauthorized);
            return Outcome::Handled;
        }
    }

    return Outcome::Unhandled;
}

void DevServer::record (const Request& request, const Response& response)
{
    if (request.method.empty() || startsWith (request.path, "/control/"))
        return;

    std::lock_guard<std::mutex> guard (lock);

    if (requests.size() >= 10000)
        requests.remove (0);

    requests.add (object ({
        { "seq", nextRequest++ },
        { "method", juce::String (request.method) },
        { "path", juce::String (request.path) },
        { "authorized", caller.email.isNotEmpty() },
        { "bearer", caller.token.isNotEmpty() },
        { "status", response.status },
        { "range", juce::String (request.get_header_value ("Range")) },
        { "length", (juce::int64) response.content_length_ },
        { "origin", juce::String (request.get_header_value ("Origin")) },
        { "language", juce::String (request.get_header_value ("Accept-Language")) },
    }));
}

void DevServer::print (const Request& request, const Response& response)
{
    caller = {};

    if (! request.method.empty() && ! startsWith (request.path, "/control/"))
        say (request.method + " " + printable (request.path) + " " + std::to_string (response.status));
}

void DevServer::routeAuth()
{
    http.Post ("/v1/auth/login", shallowBody ([this] (const Request& request, Response& response)
    {
        const auto body = bodyOf (request);
        juce::String token;
        const auto error = accounts.login (text (body, "email"), text (body, "password"), now(), token);

        // When the address may try again, in whole seconds rounded up, as HTTP states it.
        if (error == "too_many_attempts")
            response.set_header ("Retry-After", std::to_string ((accounts.lockoutLeft (text (body, "email"), now()) + 999) / 1000));

        tokenOrError (response, "token", error, token);
    }));

    http.Post ("/v1/auth/start", shallowBody ([this] (const Request& request, Response& response)
    {
        const auto email = text (bodyOf (request), "email");
        juce::String code;
        bool isNew = false;
        const auto error = accounts.start (email, now(), code, isNew);

        if (error.isNotEmpty())
            return fail (response, error);

        say (announcement (Accounts::normalise (email), code, isNew));
        succeed (response);
    }));

    http.Post ("/v1/auth/verify", shallowBody ([this] (const Request& request, Response& response)
    {
        const auto body = bodyOf (request);
        juce::String token;
        const auto error = accounts.verify (text (body, "email"), text (body, "code"), now(), token);
        tokenOrError (response, "reset_token", error, token);
    }));

    http.Post ("/v1/auth/password", shallowBody ([this] (const Request& request, Response& response)
    {
        const auto body = bodyOf (request);
        juce::String token;
        const auto error = accounts.setPassword (text (body, "reset_token"), text (body, "password"), now(), token);
        tokenOrError (response, "token", error, token);
    }));

    http.Post ("/v1/auth/logout", shallowBody ([this] (const Request&, Response& response)
    {
        accounts.logout (caller.token);
        succeed (response);
    }));
}

void DevServer::routeAccount()
{
    http.Get ("/v1/account", [this] (const Request&, Response& response)
    {
        answer (response, object ({ { "email", caller.email },
                                    { "password_changed_at", accounts.passwordChangedAt (caller.email) } }));
    });

    http.Post ("/v1/account/password", shallowBody ([this] (const Request& request, Response& response)
    {
        const auto body = bodyOf (request);
        const auto error = accounts.changePassword (caller.token, text (body, "current"), text (body, "password"), now());
        return error.isEmpty() ? succeed (response) : fail (response, error);
    }));

    http.Get ("/v1/plugins", [this] (const Request& request, Response& response)
    {
        const auto language = Products::languageOf (request.get_header_value ("Accept-Language"));
        answer (response, object ({ { "plugins", pluginList (language, true) } }));
    });
}

void DevServer::routeFiles()
{
    http.Get (R"(/v1/download/([^/]+)/([^/]+))", [this] (const Request& request, Response& response)
    {
        serveDownload (request, response);
    });

    http.Get (R"(/v1/manual/([^/]*))", [this] (const Request& request, Response& response)
    {
        serveManual (request, response);
    });
}

void DevServer::routeRest()
{
    const auto unknown = [] (const Request&, Response& response)
    {
        fail (response, "not_found");
    };

    http.Get (".*", unknown);
    http.Post (".*", shallowBody (unknown));
}

juce::var DevServer::pluginList (const juce::String& language, bool full)
{
    juce::Array<juce::var> list;
    std::lock_guard<std::mutex> guard (lock);

    for (const auto& plugin : manager::catalogue())
    {
        const auto description = Products::description (plugin.id, language);

        if (! full)
        {
            list.add (object ({ { "id", plugin.id }, { "name", plugin.name }, { "description", description } }));
            continue;
        }

        const auto& version = versions[plugin.id];
        auto entry = object ({ { "id", plugin.id },
                               { "name", plugin.name },
                               { "description", description },
                               { "version", version },
                               { "line", plugin.line },
                               { "line_name", Products::lineName (plugin.line, language) },
                               { "size", (juce::int64) listedSize (plugin) } });

        if (const auto notes = releaseNotes (plugin.id + "/" + version, language); notes.isNotEmpty())
            entry.getDynamicObject()->setProperty ("release_notes", notes);

        list.add (entry);
    }

    return list;
}

juce::String DevServer::releaseNotes (const juce::String& key, const juce::String& language)
{
    const auto given = givenNotes.find (key);

    if (given == givenNotes.end())
        return Products::releaseNotes (key.fromFirstOccurrenceOf ("/", false, false), language);

    return given->second.getProperty (juce::Identifier (language), {}).toString();
}

std::uint64_t DevServer::listedSize (const manager::Plugin& plugin)
{
    // A padded package is exactly its padded size; otherwise the package as made. The list names
    // the "mac" package's size, which is the one this app downloads on every desktop but windows.
    if (const auto given = options.packageFiles.find (plugin.id); given != options.packageFiles.end())
        return (std::uint64_t) given->second.getSize();

    const auto& version = versions[plugin.id];
    const auto binaries = binarySizeOf (plugin.id);
    const auto key = plugin.id + "/" + version + "/" + juce::String ((juce::int64) binaries);
    auto own = ownSizes.find (key);

    if (own == ownSizes.end())
        own = ownSizes.emplace (key, Packages::package (plugin, "mac", version, 0, binaries).size()).first;

    const auto padded = packageSizes.count (plugin.id) > 0 ? packageSizes[plugin.id] : 0;
    return std::max (own->second, padded);
}

std::uint64_t DevServer::binarySizeOf (const juce::String& id) const
{
    const auto found = binarySizes.find (id);
    return found != binarySizes.end() ? found->second : 0;
}

DevServer::Fault DevServer::takeFault (const juce::String& key)
{
    std::lock_guard<std::mutex> guard (lock);
    auto found = faults.find (key);

    if (found == faults.end())
        return {};

    const auto fault = found->second;

    if (--found->second.count <= 0)
        faults.erase (found);

    return fault;
}

Transfer DevServer::packageOf (const manager::Plugin& plugin, const juce::String& platform)
{
    juce::String key, version;
    std::uint64_t size = 0, binaries = 0;

    if (const auto given = options.packageFiles.find (plugin.id); given != options.packageFiles.end() && platform == "mac")
        return givenPackage (plugin, given->second);

    {
        std::lock_guard<std::mutex> guard (lock);
        version = versions[plugin.id];
        size = packageSizes.count (plugin.id) > 0 ? packageSizes[plugin.id] : 0;
        binaries = binarySizeOf (plugin.id);
        key = plugin.id + "/" + platform + "/" + version + "/" + juce::String ((juce::int64) size) + "/"
            + juce::String ((juce::int64) binaries);

        if (auto found = packages.find (key); found != packages.end())
            return found->second;
    }

    // Made outside the lock: the digest of a padded package takes a while, and other requests
    // must not wait for it. A parallel request may make the same package; the first one kept wins.
    Transfer made;
    made.body = std::make_shared<const Body> (Packages::package (plugin, platform, version, size, binaries));
    made.sha256 = Secrets::sha256Hex (*made.body);
    made.type = "application/zip";

    std::lock_guard<std::mutex> guard (lock);
    return packages.emplace (key, made).first->second;
}

Transfer DevServer::givenPackage (const manager::Plugin& plugin, const juce::File& file)
{
    const auto key = "file/" + plugin.id;

    {
        std::lock_guard<std::mutex> guard (lock);

        if (auto found = packages.find (key); found != packages.end())
            return found->second;
    }

    Transfer made;
    made.body = std::make_shared<const Body> (Body::mapped (file));
    made.sha256 = Secrets::sha256Hex (*made.body);
    made.type = "application/zip";

    std::lock_guard<std::mutex> guard (lock);
    return packages.emplace (key, made).first->second;
}

void DevServer::serveDownload (const Request& request, Response& response)
{
    const auto id = juce::String (request.matches[1].str());
    const auto platform = juce::String (request.matches[2].str());
    const auto* plugin = manager::findPlugin (id);

    if (plugin == nullptr || ! Packages::platformOf (platform).has_value())
        return fail (response, "not_found");

    const auto fault = takeFault (id);
    serveFile (packageOf (*plugin, platform), fault, request, response);
}

void DevServer::serveManual (const Request& request, Response& response)
{
    const auto line = juce::String (request.matches[1].str());

    if (! manager::isCatalogueLine (line))
        return fail (response, "not_found");

    Transfer manual;
    manual.body = std::make_shared<const Body> (Manual::pdf (line));
    manual.sha256 = Secrets::sha256Hex (*manual.body);
    manual.type = "application/pdf";
    serveFile (manual, takeFault ("manual:" + line), request, response);
}

void DevServer::serveFile (Transfer transfer, const Fault& fault, const Request& request, Response& response)
{
    if (fault.kind == "unavailable")
        return fail (response, manager::errors::notAvailable);

    if (fault.kind == "not_found")
        return fail (response, "not_found");

    if (fault.kind == "wrong_digest")
        response.set_header ("x-sha256", Secrets::sha256Hex ((transfer.sha256 + "!").toStdString()).toStdString());
    else if (fault.kind == "malformed_digest")
        response.set_header ("x-sha256", transfer.sha256.substring (1).toStdString());
    else if (fault.kind != "no_digest")
        response.set_header ("x-sha256", transfer.sha256.toStdString());

    transfer.cutHalfway = fault.kind == "truncated";

    if (fault.kind == "cut")
        transfer.cutAfter = fault.after;

    transfer.send (request, response, throttle);
}

} // namespace devserver
