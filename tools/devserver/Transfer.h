#pragma once

#include "Body.h"

#include <httplib.h>
#include <juce_core/juce_core.h>
#include <atomic>
#include <limits>
#include <memory>

namespace devserver
{

/** A download's answer as it streams: the whole body or the one range asked for, cut off when a
    fault asks for it, at the rate the throttle allows at each moment. */
struct Transfer
{
    static constexpr std::uint64_t noCut = std::numeric_limits<std::uint64_t>::max();

    std::shared_ptr<const Body> body;
    juce::String sha256;
    juce::String type;

    /** Bytes of this answer after which the connection is dropped, the length still announced. */
    std::uint64_t cutAfter = noCut;
    bool cutHalfway = false;

    /** The entity tag: the digest, quoted. */
    juce::String etag() const { return "\"" + sha256 + "\""; }

    /** Answers a "Range: bytes=N-", "bytes=N-M" or "bytes=-N" with 206 and Content-Range, unless
        an If-Range names neither the entity tag nor the digest; one range only, anything else
        gets the whole body. `bytesPerSecond` is read as the body streams; 0 is no limit. */
    void send (const httplib::Request& request, httplib::Response& response,
               const std::atomic<juce::int64>& bytesPerSecond) const;
};

} // namespace devserver
