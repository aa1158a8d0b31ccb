#pragma once

#include "Body.h"
#include <juce_core/juce_core.h>
#include <string>

namespace devserver
{

/** Random values from the operating system's secure source, digests and password hashes. */
struct Secrets
{
    /** `bytes` random bytes as lowercase hexadecimal; empty if the source fails. */
    static juce::String randomHex (int bytes);

    /** A uniformly drawn six-digit code, "000000" to "999999". */
    static juce::String sixDigits();

    /** SHA-256 of the bytes as 64 lowercase hexadecimal digits. */
    static juce::String sha256Hex (const std::string& bytes);
    static juce::String sha256Hex (const Body& body);

    /** A salted scrypt hash in the form "scrypt$<salt hex>$<hash hex>". */
    static juce::String hashPassword (const juce::String& password);

    /** Whether the password matches a stored hash; compares in constant time. */
    static bool checkPassword (const juce::String& password, const juce::String& stored);

    /** Constant-time comparison of two texts of any length. */
    static bool sameText (const juce::String& a, const juce::String& b);
};

} // namespace devserver
