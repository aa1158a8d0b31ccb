#include "Sha256.h"
#include <openssl/evp.h>
#include <memory>

namespace manager
{

namespace
{
constexpr size_t blockSize = 1 << 16;

struct DigestContext
{
    void operator() (EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free (context); }
};

juce::String hex (const unsigned char* bytes, unsigned int count)
{
    return juce::String::toHexString (bytes, (int) count, 0).toLowerCase();
}
} // namespace

juce::String sha256OfFile (const juce::File& file)
{
    if (file.isDirectory())
        return {};

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return {};

    std::unique_ptr<EVP_MD_CTX, DigestContext> context (EVP_MD_CTX_new());

    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        return {};

    juce::HeapBlock<char> block (blockSize);

    for (;;)
    {
        const auto count = in.read (block.get(), (int) blockSize);

        if (count < 0)
            return {};

        if (count == 0)
            break;

        if (EVP_DigestUpdate (context.get(), block.get(), (size_t) count) != 1)
            return {};
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;

    if (EVP_DigestFinal_ex (context.get(), digest, &length) != 1 || length != 32)
        return {};

    return hex (digest, length);
}

} // namespace manager
