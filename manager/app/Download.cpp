#include "Download.h"
#include "Errors.h"
#include "platform/Sha256.h"

namespace manager
{

namespace
{
constexpr int connectionTimeoutMs = 20000;
constexpr int redirectLimit = 4;
constexpr int bufferSize = 65536;

juce::String statusProblem (int status)
{
    switch (status)
    {
        case 200: return {};
        case 401: return errors::unauthorized;
        case 404:
        case 503: return errors::notAvailable;
        default:  return errors::network;
    }
}

/** Streams the body into `part`; the caller deletes `part` on any failure. */
juce::String copyBody (juce::WebInputStream& body, const juce::File& part)
{
    juce::FileOutputStream out (part);

    if (! out.openedOk())
        return errors::installFailed;

    juce::HeapBlock<char> buffer (bufferSize);

    for (;;)
    {
        const auto count = body.read (buffer.get(), bufferSize);

        if (count < 0)
            return errors::network;

        if (count == 0)
            break;

        if (! out.write (buffer.get(), (size_t) count))
            return errors::installFailed;
    }

    // A body cut short after the connection opened only shows as an error on the stream.
    if (body.isError())
        return errors::network;

    out.flush();

    if (out.getStatus().failed())
        return errors::installFailed;

    return {};
}
} // namespace

juce::String download (const juce::String& url, const juce::String& token,
                       const juce::File& destination, juce::String& checksumOut)
{
    int status = 0;
    juce::StringPairArray headers;

    auto stream = juce::URL (url).createInputStream (
        juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
            .withExtraHeaders ("Authorization: Bearer " + token)
            .withConnectionTimeoutMs (connectionTimeoutMs)
            .withNumRedirectsToFollow (redirectLimit)
            .withStatusCode (&status)
            .withResponseHeaders (&headers));

    // A local file or anything else that is not an HTTP response counts as no connection.
    auto* body = dynamic_cast<juce::WebInputStream*> (stream.get());

    if (body == nullptr)
        return errors::network;

    if (auto problem = statusProblem (status); problem.isNotEmpty())
        return problem;

    if (! destination.getParentDirectory().createDirectory())
        return errors::installFailed;

    const auto part = destination.getSiblingFile (destination.getFileName() + ".part");

    if (part.exists() && ! part.deleteRecursively())
        return errors::installFailed;

    // The ".part" deletions below are best effort: a leftover is deleted before the next attempt.
    if (auto problem = copyBody (*body, part); problem.isNotEmpty())
    {
        part.deleteFile();
        return problem;
    }

    const auto announced = body->getTotalLength();

    if (announced > 0 && part.getSize() != announced)
    {
        part.deleteFile();
        return errors::network;
    }

    if (! part.moveFileTo (destination))
    {
        part.deleteFile();
        return errors::installFailed;
    }

    checksumOut = headers.getValue ("x-sha256", {}).trim();
    return {};
}

bool isDigestClaim (const juce::String& claim)
{
    return claim.length() == 64 && claim.containsOnly ("0123456789abcdefABCDEF");
}

bool matchesClaim (const juce::File& file, const juce::String& claim)
{
    const auto digest = sha256OfFile (file);
    return digest.isNotEmpty() && digest.equalsIgnoreCase (claim);
}

} // namespace manager
