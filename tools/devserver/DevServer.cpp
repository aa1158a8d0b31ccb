#include "DevServer.h"
#include "Bundles.h"
#include "Catalogue.h"
#include "Manual.h"
#include "Products.h"
#include "Secrets.h"

#include <cstdio>

namespace devserver
{

struct DevServer::Reply
{
    int status = 200;
    juce::var json;
    std::string bytes;
    juce::String type;
    std::vector<std::pair<std::string, std::string>> headers;
    bool truncate = false;
    bool authorized = false;
    bool bearer = false;
    juce::String email;
};

namespace
{
    const char* const faultNames[] = { "unavailable", "not_found", "wrong_digest", "no_digest",
                                       "malformed_digest", "truncated" };

    juce::var jsonObject (const std::vector<std::pair<juce::Identifier, juce::var>>& pairs)
    {
        auto object = std::make_unique<juce::DynamicObject>();

        for (const auto& [name, value] : pairs)
            object->setProperty (name, value);

        return juce::var (object.release());
    }

    int statusFor (const juce::String& code)
    {
        if (code == "wrong_email_or_password" || code == "unauthorized")
            return 401;

        if (code == "too_many_attempts")
            return 429;

        if (code == "server_error")
            return 500;

        if (code == "not_found" || code == "no_code" || code == "unknown_plugin")
            return 404;

        return 422;
    }

    void fail (DevServer::Reply& reply, const juce::String& code)
    {
        reply.status = statusFor (code);
        reply.json = jsonObject ({ { "error", code } });
    }

    void succeed (DevServer::Reply& reply, juce::var json = jsonObject ({}))
    {
        reply.status = 200;
        reply.json = json;
    }

    juce::String text (const juce::var& body, const char* name)
    {
        const auto value = body.getProperty (name, {});
        return value.isString() ? value.toString() : juce::String();
    }

    juce::String bearerToken (const httplib::Request& request)
    {
        const auto header = juce::String (request.get_header_value ("Authorization"));

        if (! header.startsWithIgnoreCase ("Bearer "))
            return {};

        return header.substring (7).trim();
    }

    bool isFault (const juce::String& name)
    {
        for (auto fault : faultNames)
            if (name == fault)
                return true;

        return false;
    }

    void say (const juce::String& line)
    {
        std::printf ("%s\n", line.toRawUTF8());
        std::fflush (stdout);
    }
}

DevServer::DevServer (Options o) : options (std::move (o))
{
    reset();

    http.set_payload_max_length (64 * 1024);

    // Idle connections are closed soon, so that a stop does not wait on them for long.
    http.set_keep_alive_timeout (1);

    // Address reuse for a quick restart, but no port sharing: a second server on a port in use
    // must fail rather than split the requests with the first.
    http.set_socket_options ([] (socket_t socket)
    {
        int yes = 1;
        setsockopt (socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    });
    const auto handler = [this] (const httplib::Request& request, httplib::Response& response)
    {
        handle (request, response);
    };
    http.Get (".*", handler);
    http.Post (".*", handler);
    http.Options (".*", handler);
}

int DevServer::bind()
{
    const auto port = options.port == 0 ? http.bind_to_any_port ("127.0.0.1")
                                        : (http.bind_to_port ("127.0.0.1", options.port) ? options.port : -1);
    return port;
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
    accounts.addAccount (demoEmail, demoPassword, juce::Time::currentTimeMillis());
    clockOffset = 0;

    std::lock_guard<std::mutex> guard (lock);
    versions.clear();

    for (const auto& plugin : manager::catalogue())
        versions[plugin.id] = Products::initialVersion (plugin.id);

    for (const auto& [id, version] : options.seedVersions)
        versions[id] = version;

    faults.clear();
    requests.clear();
}

bool DevServer::isValidVersion (const juce::String& version)
{
    return version.isNotEmpty() && version.length() <= 32
        && version.containsOnly ("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+-_");
}

bool DevServer::isAllowedOrigin (const juce::String& origin)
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

bool DevServer::isLoopbackHost (const juce::String& host)
{
    const auto name = host.upToLastOccurrenceOf (":", false, false);
    const auto bare = host.containsChar (':') ? name : host;
    return bare == "127.0.0.1" || bare == "localhost";
}

void DevServer::handle (const httplib::Request& request, httplib::Response& response)
{
    const auto path = juce::String (request.path);
    const auto origin = juce::String (request.get_header_value ("Origin"));
    const auto isControl = path.startsWith ("/control/");
    Reply reply;

    if (request.method == "OPTIONS")
        reply.status = 204;
    else
        route (request, reply);

    if (! isControl && isAllowedOrigin (origin))
    {
        response.set_header ("Access-Control-Allow-Origin", origin.toStdString());
        response.set_header ("Vary", "Origin");
        response.set_header ("Access-Control-Expose-Headers", "x-sha256, content-length");

        if (request.method == "OPTIONS")
        {
            response.set_header ("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            response.set_header ("Access-Control-Allow-Headers", "content-type, accept-language, authorization");
            response.set_header ("Access-Control-Max-Age", "0");
        }
    }

    response.status = reply.status;

    for (const auto& [name, value] : reply.headers)
        response.set_header (name, value);

    if (reply.truncate)
    {
        // Announce the whole length, send half, then drop the connection.
        auto bytes = std::make_shared<std::string> (std::move (reply.bytes));
        response.set_content_provider (bytes->size(), reply.type.toStdString(),
            [bytes] (size_t offset, size_t, httplib::DataSink& sink)
            {
                const auto half = bytes->size() / 2;

                if (offset < half)
                    sink.write (bytes->data() + offset, half - offset);

                return offset < half;
            });
    }
    else if (reply.type.isNotEmpty())
    {
        response.set_content (reply.bytes.data(), reply.bytes.size(), reply.type.toStdString());
    }
    else if (! reply.json.isVoid())
    {
        response.set_content (juce::JSON::toString (reply.json, true).toStdString(),
                              "application/json; charset=utf-8");
    }

    if (! isControl)
        remember (request, reply);
}

void DevServer::remember (const httplib::Request& request, const Reply& reply)
{
    say (juce::String (request.method) + " " + request.path + " " + juce::String (reply.status));

    std::lock_guard<std::mutex> guard (lock);

    if (requests.size() >= 10000)
        requests.remove (0);

    requests.add (jsonObject ({
        { "seq", nextRequest++ },
        { "method", juce::String (request.method) },
        { "path", juce::String (request.path) },
        { "authorized", reply.authorized },
        { "bearer", reply.bearer },
        { "status", reply.status },
        { "origin", juce::String (request.get_header_value ("Origin")) },
        { "language", juce::String (request.get_header_value ("Accept-Language")) },
    }));
}

void DevServer::route (const httplib::Request& request, Reply& reply)
{
    const auto path = juce::String (request.path);

    if (path.startsWith ("/control/"))
        return routeControl (request, path, reply);

    if (! path.startsWith ("/v1/"))
        return fail (reply, "not_found");

    const auto body = juce::JSON::parse (juce::String::fromUTF8 (request.body.data(), (int) request.body.size()));
    const auto language = Products::languageOf (request.get_header_value ("Accept-Language"));
    const auto token = bearerToken (request);
    reply.bearer = token.isNotEmpty();
    reply.email = accounts.sessionEmail (token);
    reply.authorized = reply.email.isNotEmpty();

    const auto isGet = request.method == "GET";
    const auto isPost = request.method == "POST";

    if (path == "/v1/showcase" && isGet)
        return succeed (reply, jsonObject ({ { "plugins", pluginList (language, false) } }));

    if (path.startsWith ("/v1/auth/") && path != "/v1/auth/logout" && isPost)
        return routeAuth (path, body, reply);

    const auto isKnown = path == "/v1/auth/logout" || path == "/v1/account" || path == "/v1/account/password"
                      || path == "/v1/plugins" || path.startsWith ("/v1/download/") || path.startsWith ("/v1/manual/");

    if (! isKnown)
        return fail (reply, "not_found");

    if (! reply.authorized)
        return fail (reply, "unauthorized");

    if (path == "/v1/auth/logout" && isPost)
    {
        accounts.logout (token);
        return succeed (reply);
    }

    if (path == "/v1/account" && isGet)
        return succeed (reply, jsonObject ({ { "email", reply.email },
                                         { "password_changed_at", accounts.passwordChangedAt (reply.email) } }));

    if (path == "/v1/account/password" && isPost)
    {
        const auto error = accounts.changePassword (token, text (body, "current"), text (body, "password"), now());
        return error.isEmpty() ? succeed (reply) : fail (reply, error);
    }

    if (path == "/v1/plugins" && isGet)
        return succeed (reply, jsonObject ({ { "plugins", pluginList (language, true) } }));

    const auto parts = juce::StringArray::fromTokens (path.substring (4), "/", "");

    if (parts[0] == "download" && parts.size() == 3 && isGet)
        return serveDownload (parts[1], parts[2], reply);

    if (parts[0] == "manual" && parts.size() == 2 && isGet)
        return serveManual (parts[1], reply);

    fail (reply, "not_found");
}

void DevServer::routeAuth (const juce::String& path, const juce::var& body, Reply& reply)
{
    juce::String error, token;

    if (path == "/v1/auth/login")
    {
        error = accounts.login (text (body, "email"), text (body, "password"), now(), token);
        return error.isEmpty() ? succeed (reply, jsonObject ({ { "token", token } })) : fail (reply, error);
    }

    if (path == "/v1/auth/start")
    {
        const auto email = text (body, "email");
        juce::String code;
        bool isNew = false;
        error = accounts.start (email, now(), code, isNew);

        if (error.isEmpty())
            say (announce (Accounts::normalise (email), code, isNew));

        return error.isEmpty() ? succeed (reply) : fail (reply, error);
    }

    if (path == "/v1/auth/verify")
    {
        error = accounts.verify (text (body, "email"), text (body, "code"), now(), token);
        return error.isEmpty() ? succeed (reply, jsonObject ({ { "reset_token", token } })) : fail (reply, error);
    }

    if (path == "/v1/auth/password")
    {
        error = accounts.setPassword (text (body, "reset_token"), text (body, "password"), now(), token);
        return error.isEmpty() ? succeed (reply, jsonObject ({ { "token", token } })) : fail (reply, error);
    }

    fail (reply, "not_found");
}

juce::String DevServer::announce (const juce::String& email, const juce::String& code, bool isNew)
{
    // The one secret shown on purpose: this stands in for the e-mail.
    return isNew ? "e-mail code for " + email + ": " + code + " (valid for 10 minutes)"
                 : "e-mail code for " + email + ": " + code + " (asked again within a minute, unchanged)";
}

juce::var DevServer::pluginList (const juce::String& language, bool full)
{
    juce::Array<juce::var> list;
    std::lock_guard<std::mutex> guard (lock);

    for (const auto& plugin : manager::catalogue())
    {
        if (! full)
        {
            list.add (jsonObject ({ { "id", plugin.id }, { "name", plugin.name },
                                { "description", Products::description (plugin.id, language) } }));
            continue;
        }

        list.add (jsonObject ({ { "id", plugin.id },
                            { "name", plugin.name },
                            { "description", Products::description (plugin.id, language) },
                            { "version", versions[plugin.id] },
                            { "line", plugin.line },
                            { "line_name", Products::lineName (plugin.line, language) } }));
    }

    return list;
}

juce::String DevServer::takeFault (const juce::String& key)
{
    std::lock_guard<std::mutex> guard (lock);
    auto found = faults.find (key);

    if (found == faults.end())
        return {};

    const auto fault = found->second.first;

    if (--found->second.second <= 0)
        faults.erase (found);

    return fault;
}

void DevServer::serveDownload (const juce::String& id, const juce::String& platform, Reply& reply)
{
    const auto* plugin = manager::findPlugin (id);

    if (plugin == nullptr || Bundles::platformOf (platform) < 0)
        return fail (reply, "not_found");

    const auto fault = takeFault (id);
    std::shared_ptr<const Package> package;

    {
        std::lock_guard<std::mutex> guard (lock);
        const auto version = versions[id];
        const auto key = id + "/" + platform + "/" + version;
        auto& cached = packages[key];

        if (cached == nullptr)
        {
            auto bytes = Bundles::package (*plugin, platform, version);
            const auto sha = Secrets::sha256Hex (bytes);
            cached = std::make_shared<const Package> (Package { std::move (bytes), sha });
        }

        package = cached;
    }

    serveFile (package->bytes, package->sha256, "application/zip", fault, reply);
}

void DevServer::serveManual (const juce::String& line, Reply& reply)
{
    bool known = false;

    for (const auto& plugin : manager::catalogue())
        known = known || plugin.line == line;

    if (! known)
        return fail (reply, "not_found");

    const auto bytes = Manual::pdf (line);
    serveFile (bytes, Secrets::sha256Hex (bytes), "application/pdf", takeFault ("manual:" + line), reply);
}

void DevServer::serveFile (const std::string& bytes, const juce::String& sha256, const char* type,
                           const juce::String& fault, Reply& reply)
{
    if (fault == "unavailable")
        return (void) (reply.status = 503, reply.json = jsonObject ({ { "error", "not_available" } }));

    if (fault == "not_found")
        return fail (reply, "not_found");

    reply.status = 200;
    reply.bytes = bytes;
    reply.type = type;
    reply.truncate = fault == "truncated";

    if (fault == "wrong_digest")
        reply.headers.push_back ({ "x-sha256", Secrets::sha256Hex (bytes + "!").toStdString() });
    else if (fault == "malformed_digest")
        reply.headers.push_back ({ "x-sha256", sha256.substring (1).toStdString() });
    else if (fault != "no_digest")
        reply.headers.push_back ({ "x-sha256", sha256.toStdString() });
}

void DevServer::routeControl (const httplib::Request& request, const juce::String& path, Reply& reply)
{
    // Off unless asked for; and never reachable from a web page, whose requests carry an Origin
    // or arrive under a name other than the loopback's.
    if (! options.control)
        return fail (reply, "not_found");

    if (request.has_header ("Origin") || ! isLoopbackHost (request.get_header_value ("Host"))
        || (request.remote_addr != "127.0.0.1" && request.remote_addr != "::1"))
    {
        reply.status = 403;
        reply.json = jsonObject ({ { "error", "forbidden" } });
        return;
    }

    const auto body = juce::JSON::parse (juce::String::fromUTF8 (request.body.data(), (int) request.body.size()));
    const auto isPost = request.method == "POST";

    if (path == "/control/version" && isPost)
    {
        const auto id = text (body, "plugin");
        const auto version = text (body, "version").trim();

        if (manager::findPlugin (id) == nullptr)
            return fail (reply, "unknown_plugin");

        if (! isValidVersion (version))
            return fail (reply, "invalid_version");

        std::lock_guard<std::mutex> guard (lock);
        versions[id] = version;
        return succeed (reply, jsonObject ({ { "plugin", id }, { "version", version } }));
    }

    if (path == "/control/fault" && isPost)
    {
        const auto id = text (body, "plugin");
        const auto line = text (body, "manual");
        const auto fault = text (body, "fault");
        const auto count = (int) body.getProperty ("count", 1);
        const auto key = id.isNotEmpty() ? id : "manual:" + line;

        if (id.isNotEmpty() ? manager::findPlugin (id) == nullptr : line.isEmpty())
            return fail (reply, "unknown_plugin");

        if (! isFault (fault) && fault != "none")
            return fail (reply, "invalid_fault");

        std::lock_guard<std::mutex> guard (lock);

        if (fault == "none" || count <= 0)
            faults.erase (key);
        else
            faults[key] = { fault, count };

        return succeed (reply);
    }

    if (path == "/control/code" && request.method == "GET")
    {
        const auto email = Accounts::normalise (request.get_param_value ("email"));
        const auto code = accounts.currentCode (email, now());
        return code.isEmpty() ? fail (reply, "no_code")
                              : succeed (reply, jsonObject ({ { "email", email }, { "code", code } }));
    }

    if (path == "/control/requests" && request.method == "GET")
    {
        const auto since = juce::String (request.get_param_value ("since")).getIntValue();
        juce::Array<juce::var> list;
        std::lock_guard<std::mutex> guard (lock);

        for (const auto& entry : requests)
            if ((int) entry["seq"] > since)
                list.add (entry);

        return succeed (reply, jsonObject ({ { "requests", list }, { "last", nextRequest - 1 } }));
    }

    if (path == "/control/requests/clear" && isPost)
    {
        std::lock_guard<std::mutex> guard (lock);
        requests.clear();
        return succeed (reply);
    }

    if (path == "/control/clock" && isPost)
    {
        clockOffset += (juce::int64) body.getProperty ("advance_ms", 0);
        return succeed (reply, jsonObject ({ { "now", now() } }));
    }

    if (path == "/control/sessions/end" && isPost)
    {
        accounts.endAllSessions();
        return succeed (reply);
    }

    if (path == "/control/reset" && isPost)
    {
        reset();
        return succeed (reply);
    }

    fail (reply, "not_found");
}

} // namespace devserver
