/*
 * Computes Sha256 on Linux with OpenSSL's EVP digest. A failure in set-up or in an update sets
 * `failed` for good: later updates do nothing and finish returns the empty text, so a caller need
 * check only the final result.
 */
#include "Sha256.h"
#include <openssl/evp.h>

namespace manager
{

struct Sha256::State
{
    State() : context (EVP_MD_CTX_new())
    {
        failed = context == nullptr || EVP_DigestInit_ex (context, EVP_sha256(), nullptr) != 1;
    }

    ~State() { EVP_MD_CTX_free (context); }

    EVP_MD_CTX* context;
    bool failed;
};

Sha256::Sha256() : state (std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::update (const void* data, size_t size)
{
    if (! state->failed && EVP_DigestUpdate (state->context, data, size) != 1)
        state->failed = true;
}

juce::String Sha256::finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;

    if (state->failed || EVP_DigestFinal_ex (state->context, digest, &length) != 1 || length != 32)
        return {};

    return juce::String::toHexString (digest, (int) length, 0).toLowerCase();
}

} // namespace manager
