// The control interface, for demos and tests: on with --control only.
#include "DevServer.h"
#include "Catalogue.h"
#include "Packages.h"
#include "Records.h"
#include "Replies.h"

namespace devserver
{

using manager::object;

namespace
{
    const char* const faultKinds[] = { "unavailable", "not_found", "wrong_digest", "no_digest",
                                       "malformed_digest", "truncated", "cut" };

    bool isFaultKind (const juce::String& name)
    {
        for (auto kind : faultKinds)
            if (name == kind)
                return true;

        return false;
    }

    /** A whole number of a record, or -1 when the field is missing, negative or not whole. */
    juce::int64 count (const juce::var& record, const char* name)
    {
        const auto value = record.getProperty (name, {});
        return (value.isInt() || value.isInt64()) && (juce::int64) value >= 0 ? (juce::int64) value : -1;
    }

    /** A record of language to text, each text at most 16,384 characters (past the page's own bound, for its tests). */
    bool areNotes (const juce::var& notes)
    {
        const auto* record = notes.getDynamicObject();

        if (record == nullptr)
            return false;

        for (const auto& [name, value] : record->getProperties())
            if ((name.toString() != "pt" && name.toString() != "en") || ! value.isString() || value.toString().length() > 16384)
                return false;

        return true;
    }

    bool isLoopbackHost (const juce::String& host)
    {
        const auto name = host.upToLastOccurrenceOf (":", false, false);
        const auto bare = host.containsChar (':') ? name : host;
        return bare == "127.0.0.1" || bare == "localhost";
    }

    /** Never reachable from a web page, whose requests carry an Origin or arrive under a name
        other than the loopback's. */
    httplib::Server::Handler fromThisMachine (httplib::Server::Handler handler)
    {
        return [handler] (const httplib::Request& request, httplib::Response& response)
        {
            if (request.has_header ("Origin") || ! isLoopbackHost (request.get_header_value ("Host"))
                || (request.remote_addr != "127.0.0.1" && request.remote_addr != "::1"))
                return fail (response, "forbidden");

            handler (request, response);
        };
    }
}

void DevServer::routeControl()
{
    const auto post = [this] (const char* path, void (DevServer::*handler) (const Request&, Response&))
    {
        http.Post (path, shallowBody (fromThisMachine ([this, handler] (const Request& request, Response& response)
        {
            (this->*handler) (request, response);
        })));
    };

    post ("/control/version", &DevServer::setVersion);
    post ("/control/fault", &DevServer::setFault);
    post ("/control/package-size", &DevServer::setPackageSize);
    post ("/control/throttle", &DevServer::setThrottle);

    http.Get ("/control/requests", fromThisMachine ([this] (const Request& request, Response& response)
    {
        listRequests (request, response);
    }));

    http.Get ("/control/code", fromThisMachine ([this] (const Request& request, Response& response)
    {
        const auto email = Accounts::normalise (request.get_param_value ("email"));
        const auto code = accounts.currentCode (email, now());

        if (code.isEmpty())
            return fail (response, "no_code");

        answer (response, object ({ { "email", email }, { "code", code } }));
    }));

    http.Post ("/control/requests/clear", shallowBody (fromThisMachine ([this] (const Request&, Response& response)
    {
        std::lock_guard<std::mutex> guard (lock);
        requests.clear();
        succeed (response);
    })));

    http.Post ("/control/clock", shallowBody (fromThisMachine ([this] (const Request& request, Response& response)
    {
        clockOffset += (juce::int64) bodyOf (request).getProperty ("advance_ms", 0);
        answer (response, object ({ { "now", now() } }));
    })));

    http.Post ("/control/sessions/end", shallowBody (fromThisMachine ([this] (const Request&, Response& response)
    {
        accounts.endAllSessions();
        succeed (response);
    })));

    http.Post ("/control/reset", shallowBody (fromThisMachine ([this] (const Request&, Response& response)
    {
        reset();
        succeed (response);
    })));
}

void DevServer::setVersion (const Request& request, Response& response)
{
    const auto body = bodyOf (request);
    const auto id = text (body, "plugin");
    const auto version = text (body, "version").trim();

    if (manager::findPlugin (id) == nullptr)
        return fail (response, "unknown_plugin");

    if (! isValidVersion (version))
        return fail (response, "invalid_version");

    // Optional notes for this version, { "pt": TEXT, "en": TEXT }: a language left out has none.
    const auto notes = body.getProperty ("notes", {});

    if (! notes.isVoid() && ! areNotes (notes))
        return fail (response, "invalid_notes");

    std::lock_guard<std::mutex> guard (lock);
    versions[id] = version;

    if (! notes.isVoid())
        givenNotes[id + "/" + version] = notes;
    answer (response, object ({ { "plugin", id }, { "version", version } }));
}

void DevServer::setFault (const Request& request, Response& response)
{
    const auto body = bodyOf (request);
    const auto id = text (body, "plugin");
    const auto line = text (body, "manual");
    const auto kind = text (body, "fault");
    const auto times = (int) body.getProperty ("count", 1);
    const auto after = count (body, "after");
    const auto key = id.isNotEmpty() ? id : "manual:" + line;

    if (id.isNotEmpty() ? manager::findPlugin (id) == nullptr : line.isEmpty())
        return fail (response, "unknown_plugin");

    if ((! isFaultKind (kind) && kind != "none") || (kind == "cut" && after < 0))
        return fail (response, "invalid_fault");

    std::lock_guard<std::mutex> guard (lock);

    if (kind == "none" || times <= 0)
        faults.erase (key);
    else
        faults[key] = { kind, times, (std::uint64_t) std::max<juce::int64> (after, 0) };

    succeed (response);
}

void DevServer::setPackageSize (const Request& request, Response& response)
{
    const auto body = bodyOf (request);
    const auto id = text (body, "plugin");
    const auto bytes = count (body, "bytes");
    const auto binaries = body.hasProperty ("binaryBytes") ? count (body, "binaryBytes") : 0;

    if (manager::findPlugin (id) == nullptr)
        return fail (response, "unknown_plugin");

    if (bytes < 0 || (std::uint64_t) bytes > Packages::largest || binaries < 0 || (std::uint64_t) binaries > Packages::largest / 2)
        return fail (response, "invalid_size");

    std::lock_guard<std::mutex> guard (lock);
    packageSizes[id] = (std::uint64_t) bytes;
    binarySizes[id] = (std::uint64_t) binaries;
    answer (response, object ({ { "plugin", id }, { "bytes", bytes }, { "binaryBytes", binaries } }));
}

void DevServer::setThrottle (const Request& request, Response& response)
{
    // The throttle becomes what the body says: a limit it leaves out is off.
    const auto body = bodyOf (request);
    const auto named = [&] (const char* name) { return body.hasProperty (name); };
    const auto whole = named ("bytesPerSecond") ? count (body, "bytesPerSecond") : 0;
    const auto each = named ("bytesPerConnection") ? count (body, "bytesPerConnection") : 0;

    if ((! named ("bytesPerSecond") && ! named ("bytesPerConnection")) || whole < 0 || each < 0)
        return fail (response, "invalid_rate");

    throttle.bytesPerSecond = whole;
    throttle.bytesPerConnection = each;
    answer (response, object ({ { "bytesPerSecond", whole }, { "bytesPerConnection", each } }));
}

void DevServer::listRequests (const Request& request, Response& response)
{
    const auto since = juce::String (request.get_param_value ("since")).getIntValue();
    juce::Array<juce::var> list;
    std::lock_guard<std::mutex> guard (lock);

    for (const auto& entry : requests)
        if ((int) entry["seq"] > since)
            list.add (entry);

    answer (response, object ({ { "requests", list }, { "last", nextRequest - 1 } }));
}

} // namespace devserver
