#include "Sha256.h"
#include <CommonCrypto/CommonDigest.h>

namespace manager
{

namespace
{
constexpr size_t blockSize = 1 << 16;
} // namespace

juce::String sha256OfFile (const juce::File& file)
{
    if (file.isDirectory())
        return {};

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return {};

    CC_SHA256_CTX context;
    CC_SHA256_Init (&context);

    juce::HeapBlock<char> block (blockSize);

    for (;;)
    {
        const auto count = in.read (block.get(), (int) blockSize);

        if (count < 0)
            return {};

        if (count == 0)
            break;

        CC_SHA256_Update (&context, block.get(), (CC_LONG) count);
    }

    unsigned char digest[CC_SHA256_DIGEST_LENGTH];
    CC_SHA256_Final (digest, &context);

    return juce::String::toHexString (digest, CC_SHA256_DIGEST_LENGTH, 0).toLowerCase();
}

} // namespace manager
