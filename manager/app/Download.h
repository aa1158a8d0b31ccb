#pragma once

#include <juce_core/juce_core.h>

namespace manager
{

/** Fetches `url` with the session token into `destination`, through a ".part" sibling that is
    moved into place only once the whole body has arrived. On success `checksumOut` gets the
    server's trimmed "x-sha256" claim (possibly empty), unverified. Returns "" or one of
    "network", "unauthorized", "not_available", "install_failed". Blocks; never on the message
    thread. */
juce::String download (const juce::String& url, const juce::String& token,
                       const juce::File& destination, juce::String& checksumOut);

/** Whether `claim` looks like a SHA-256: exactly 64 hexadecimal digits, either case. */
bool isDigestClaim (const juce::String& claim);

/** Whether the file's SHA-256 equals `claim`, compared without regard to case. */
bool matchesClaim (const juce::File& file, const juce::String& claim);

} // namespace manager
