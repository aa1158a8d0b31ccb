#pragma once

#include "HttpGet.h"
#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace manager
{

/** How a caller steers a running download. */
struct DownloadControl
{
    /** Set from any thread to stop the transfer at once; the download then answers "cancelled". */
    const std::atomic<bool>* cancel = nullptr;

    /** Read once `cancel` has stopped the transfer: when set, what arrived is kept for a later
        download to resume, as after a cut by the network, rather than deleted. */
    const std::atomic<bool>* keepWhenStopped = nullptr;

    /** Called on the downloading thread with the bytes received and the whole body's size, 0
        while no length is known: once when the body starts, after every block, and last with
        done == total once the body is complete. Throttling is the caller's. */
    std::function<void (juce::int64 done, juce::int64 total)> progress;

    /** When a transfer counts as stalled, which makes it "network", and who hears of a wait. */
    StallLimits stall;

    /** The body's size when the caller knows it (from the server's list), 0 when not. */
    juce::int64 knownSize = 0;

    /** The most a body may bring when neither the answer nor the caller says how long it is. */
    juce::int64 ceiling = juce::int64 (4) << 30;
};

/** What a finished download hands back. */
struct Received
{
    /** The server's trimmed "x-sha256" claim, possibly empty, unverified. */
    juce::String claim;

    /** The SHA-256 of the whole destination file, computed while it streamed in, as 64
        lower-case hexadecimal digits. */
    juce::String sha256;
};

/** Fetches `url` with the session token into `destination`, through a ".part" sibling that is
    moved into place by one rename only once the whole body has arrived. Redirects are followed
    up to four times, never from https to another scheme, and the token only goes to the first
    origin. On success `received` gets the claim and the digest; on failure it is untouched.
    Returns "" or one of "network", "unauthorized", "not_available", "server_error" (any other
    5xx), "install_failed", "cancelled", or "no_space" when the answer states a length the volume
    cannot hold (nothing of a kept part is lost then). Blocks; never on the message thread.

    Resume: when a transfer is cut by the network after an answer that carried a validator (its
    ETag, else its "x-sha256" claim) and a length, the ".part" is kept together with a sidecar,
    destination + ".part.resume", a JSON object { "validator", "claim", "length" } describing that
    answer. The next download of the same destination asks for the rest ("Range: bytes=<size>-",
    "If-Range: <validator>") and appends a 206 answer whose Content-Range, validator and claim fit;
    a 200 starts over, and any other answer deletes both files and asks again from the start.
    Every other failure deletes both files, except an answer that never reached the body, which
    leaves a kept ".part" for a later attempt. A sidecar is read only as a small regular file and
    a ".part" is appended to only when it is a regular file itself, never through a link; one
    that fails either is deleted and the download starts afresh. The body is bounded by
    `bodyCeiling`: past it the download is "network" and the ".part" is deleted. */
juce::String download (const juce::String& url, const juce::String& token, const juce::File& destination,
                       Received& received, const DownloadControl& control = {});

/** The most bytes a body may bring before the download ends as "network": the length the
    answer states; else `known`, the size the caller was told; else `fixed`, and never so much
    that less than a margin would stay free on the volume. */
juce::int64 bodyCeiling (juce::int64 stated, juce::int64 known, juce::int64 freeOnVolume, juce::int64 fixed);

/** How `downloadResuming` goes on after a transfer the network cut. */
struct Resumption
{
    /** The pause before each further attempt, one attempt per pause. */
    std::vector<int> pausesMs { 1000, 4000, 16000 };

    /** Told on the downloading thread as each pause begins: which further attempt comes after
        it (1-based), of how many, and the bytes kept so far of how many (0 while unknown). */
    std::function<void (int attempt, int attempts, juce::int64 kept, juce::int64 total)> waiting;
};

/** `download`, asked again after each pause of `resumption` for as long as it answers "network";
    each new attempt goes on from the kept ".part" where the answer allowed it. A cancel ends a
    pause at once. Returns the last attempt's answer. */
juce::String downloadResuming (const juce::String& url, const juce::String& token, const juce::File& destination,
                               Received& received, const DownloadControl& control, const Resumption& resumption);

/** Removes from `folder` the ".part" files that no download can resume: those untouched for a
    day, those without a sidecar that fits them (once no transfer has written them for a few
    minutes, so a download running in another copy keeps its file), and sidecars whose ".part" is
    gone. */
void removeStalePartials (const juce::File& folder);

/** The same, but the parts of the destinations in `spared` stay whatever their age. */
void removeStalePartialsSparing (const juce::File& folder, const std::vector<juce::File>& spared);

/** `removeStalePartialsSparing`, and also removes the ".part" files of every destination in
    neither `wanted` nor `spared`. */
void removeStalePartials (const juce::File& folder, const std::vector<juce::File>& wanted,
                          const std::vector<juce::File>& spared = {});

/** What a kept ".part" of `destination` holds, as its sidecar describes the answer it came from. */
struct KeptPart
{
    juce::String claim;       // the answer's "x-sha256", possibly empty
    juce::int64 length = 0;   // the whole body's
    juce::int64 kept = 0;     // the bytes the part holds, fewer than `length`
};

/** The part of `destination` that a download can go on with, if there is one. */
std::optional<KeptPart> keptPartOf (const juce::File& destination);

/** Deletes the ".part" of `destination` and its sidecar, whatever they are (a link is removed,
    never followed). */
void discardPartial (const juce::File& destination);

/** The first, last and total of a "bytes first-last/total" Content-Range; all -1 when the text
    is not one. */
struct ContentRange
{
    juce::int64 first = -1, last = -1, total = -1;
};

ContentRange contentRangeOf (const juce::String& text);

/** What names the entity an answer came from, for an If-Range: its ETag, else its "x-sha256". */
juce::String validatorOf (const HttpHead& head);

/** What an answer's status that is not the body means for a download: "unauthorized" (401),
    "not_available" (404, 503), "server_error" (another 5xx), else "network". */
juce::String problemOfStatus (int status);

/** Whether a download to `destination` would go on from a part kept of an earlier one. */
bool canResume (const juce::File& destination);

/** Deletes the ".part" of a download to `destination` and its sidecar, links as links. */
void removePartialOf (const juce::File& destination);

/** Whether `claim` looks like a SHA-256: exactly 64 hexadecimal digits, either case. */
bool isDigestClaim (const juce::String& claim);

/** Whether the file's SHA-256 equals `claim`, compared without regard to case. */
bool matchesClaim (const juce::File& file, const juce::String& claim);

} // namespace manager
