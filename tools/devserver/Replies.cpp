#include "Replies.h"
#include "Errors.h"
#include "Records.h"

namespace devserver
{

namespace
{
    int statusFor (const juce::String& code)
    {
        if (code == "wrong_email_or_password" || code == manager::errors::unauthorized)
            return 401;

        if (code == "too_many_attempts")
            return 429;

        if (code == "server_error")
            return 500;

        if (code == manager::errors::notAvailable)
            return 503;

        if (code == "not_found" || code == "no_code" || code == "unknown_plugin")
            return 404;

        if (code == "bad_request")
            return 400;

        if (code == "forbidden")
            return 403;

        return 422;
    }
}

namespace
{
    constexpr int bodyDepthLimit = 16;

    juce::String bodyText (const httplib::Request& request)
    {
        return juce::String::fromUTF8 (request.body.data(), (int) request.body.size());
    }
}

httplib::Server::Handler shallowBody (httplib::Server::Handler handler)
{
    return [handler = std::move (handler)] (const httplib::Request& request, httplib::Response& response)
    {
        if (! manager::jsonNestsWithin (bodyText (request), bodyDepthLimit))
            fail (response, "bad_request");
        else
            handler (request, response);
    };
}

juce::var bodyOf (const httplib::Request& request)
{
    return manager::parseRecord (bodyText (request), bodyDepthLimit).value_or (juce::var());
}

juce::String text (const juce::var& record, const char* name)
{
    const auto value = record.getProperty (name, {});
    return value.isString() ? value.toString() : juce::String();
}

void answer (httplib::Response& response, const juce::var& json, int status)
{
    response.status = status;
    response.set_content (juce::JSON::toString (json, true).toStdString(), "application/json; charset=utf-8");
}

void succeed (httplib::Response& response)
{
    answer (response, manager::object ({}));
}

void fail (httplib::Response& response, const juce::String& code)
{
    answer (response, manager::object ({ { "error", code } }), statusFor (code));
}

} // namespace devserver
