#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>

namespace manager
{

/** How a caller steers a running download. */
struct DownloadControl
{
    /** Set from any thread to stop the transfer; the download then answers "cancelled". */
    const std::atomic<bool>* cancel = nullptr;

    /** Called on the downloading thread with the bytes received and the whole body's size, 0
        while no length is known: once when the body starts, after every block, and last with
        done == total once the body is complete. Throttling is the caller's. */
    std::function<void (juce::int64 done, juce::int64 total)> progress;
};

/** Fetches `url` with the session token into `destination`, through a ".part" sibling that is
    moved into place only once the whole body has arrived. On success `checksumOut` gets the
    server's trimmed "x-sha256" claim (possibly empty), unverified. Returns "" or one of
    "network", "unauthorized", "not_available", "install_failed", "cancelled". Blocks; never on
    the message thread. */
juce::String download (const juce::String& url, const juce::String& token,
                       const juce::File& destination, juce::String& checksumOut,
                       const DownloadControl& control = {});

/** Whether `claim` looks like a SHA-256: exactly 64 hexadecimal digits, either case. */
bool isDigestClaim (const juce::String& claim);

/** Whether the file's SHA-256 equals `claim`, compared without regard to case. */
bool matchesClaim (const juce::File& file, const juce::String& claim);

} // namespace manager
