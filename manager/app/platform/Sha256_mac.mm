#include "Sha256.h"
#include <CommonCrypto/CommonDigest.h>

namespace manager
{

struct Sha256::State
{
    State() { CC_SHA256_Init (&context); }

    CC_SHA256_CTX context;
};

Sha256::Sha256() : state (std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::update (const void* data, size_t size)
{
    // CommonCrypto takes 32-bit lengths; a larger piece goes in several.
    auto* bytes = static_cast<const unsigned char*> (data);

    while (size > 0)
    {
        const auto piece = (CC_LONG) std::min<size_t> (size, 1u << 30);
        CC_SHA256_Update (&state->context, bytes, piece);
        bytes += piece;
        size -= piece;
    }
}

juce::String Sha256::finish()
{
    unsigned char digest[CC_SHA256_DIGEST_LENGTH];
    CC_SHA256_Final (digest, &state->context);
    return juce::String::toHexString (digest, CC_SHA256_DIGEST_LENGTH, 0).toLowerCase();
}

} // namespace manager
