#pragma once

#include "Body.h"

#include <httplib.h>
#include <juce_core/juce_core.h>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>

namespace devserver
{

/** A token bucket: at most a twentieth of a second's bytes at once, so a slow transfer trickles
    rather than bursts, and at least a hundredth's (or what is wanted), so it does not crumble.
    Used under its owner's lock, or on one thread. */
class Bucket
{
public:
    /** How many of `wanted` bytes may go now at `rate` (0: no limit); 0 when none may, with
        `wait` set to how long until one may. */
    std::size_t take (std::size_t wanted, double rate, std::chrono::duration<double>& wait);

    /** Gives back bytes taken but not sent. */
    void giveBack (std::size_t count) { allowance += (double) count; }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    double allowance = 0;
};

/** The limits that downloads stream under, read as they stream; 0 is no limit. All downloads
    together get at most `bytesPerSecond` (the whole server's line), each connection at most
    `bytesPerConnection` (a connection carries one download at a time). */
class Throttle
{
public:
    std::atomic<juce::int64> bytesPerSecond { 0 };
    std::atomic<juce::int64> bytesPerConnection { 0 };

    /** Takes up to `wanted` bytes from the whole server's allowance, as Bucket::take. */
    std::size_t takeShared (std::size_t wanted, std::chrono::duration<double>& wait);

private:
    std::mutex lock;
    Bucket shared;
};

/** A download's answer as it streams: the whole body or the one range asked for, cut off when a
    fault asks for it, at the rates the throttle allows at each moment. */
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
        gets the whole body, streamed under `throttle`. */
    void send (const httplib::Request& request, httplib::Response& response, Throttle& throttle) const;
};

} // namespace devserver
