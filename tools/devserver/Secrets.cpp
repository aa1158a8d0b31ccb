#include "Secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace devserver
{

namespace
{
    // Interactive-login scrypt parameters: about 16 MB and a few tens of milliseconds per hash.
    constexpr uint64_t scryptN = 16384;
    constexpr uint64_t scryptR = 8;
    constexpr uint64_t scryptP = 1;
    constexpr size_t hashBytes = 32;
    constexpr int saltBytes = 16;

    juce::String toHex (const unsigned char* data, size_t size)
    {
        return juce::String::toHexString (data, (int) size, 0).toLowerCase();
    }

    std::vector<unsigned char> fromHex (const juce::String& hex)
    {
        std::vector<unsigned char> bytes;

        if (hex.length() % 2 != 0 || ! hex.containsOnly ("0123456789abcdef"))
            return bytes;

        for (int i = 0; i < hex.length(); i += 2)
            bytes.push_back ((unsigned char) hex.substring (i, i + 2).getHexValue32());

        return bytes;
    }

    /** Lets a few hashes run at once: each takes 16 MB, and a burst of sign-ins on every
        connection would otherwise hold a gigabyte. */
    class HashGate
    {
    public:
        static constexpr int atOnce = 4;

        void enter()
        {
            std::unique_lock<std::mutex> guard (lock);
            free.wait (guard, [this] { return running < atOnce; });
            ++running;
        }

        void leave()
        {
            const std::lock_guard<std::mutex> guard (lock);
            --running;
            free.notify_one();
        }

    private:
        std::mutex lock;
        std::condition_variable free;
        int running = 0;
    };

    HashGate& hashGate()
    {
        static HashGate gate;
        return gate;
    }

    bool scrypt (const juce::String& password, const std::vector<unsigned char>& salt,
                 unsigned char* out)
    {
        struct Turn
        {
            Turn() { hashGate().enter(); }
            ~Turn() { hashGate().leave(); }
        } turn;

        const auto utf8 = password.toStdString();
        return EVP_PBE_scrypt (utf8.data(), utf8.size(), salt.data(), salt.size(),
                               scryptN, scryptR, scryptP, 64 * 1024 * 1024, out, hashBytes) == 1;
    }
}

juce::String Secrets::randomHex (int bytes)
{
    std::vector<unsigned char> buffer ((size_t) bytes);

    if (RAND_bytes (buffer.data(), bytes) != 1)
        return {};

    return toHex (buffer.data(), buffer.size());
}

juce::String Secrets::sixDigits()
{
    // Rejection sampling keeps every code equally likely.
    for (;;)
    {
        uint32_t value = 0;

        if (RAND_bytes (reinterpret_cast<unsigned char*> (&value), sizeof (value)) != 1)
            return {};

        if (value < 4294000000u)
            return juce::String (value % 1000000u).paddedLeft ('0', 6);
    }
}

juce::String Secrets::sha256Hex (const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;

    if (EVP_Digest (bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return {};

    return toHex (digest, size);
}

juce::String Secrets::sha256Hex (const Body& body)
{
    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<char> chunk (1 << 20);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;

    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        return {};

    for (std::uint64_t offset = 0; offset < body.size();)
    {
        const auto n = body.read (offset, chunk.data(), chunk.size());

        if (EVP_DigestUpdate (context.get(), chunk.data(), n) != 1)
            return {};

        offset += n;
    }

    if (EVP_DigestFinal_ex (context.get(), digest, &size) != 1)
        return {};

    return toHex (digest, size);
}

juce::String Secrets::hashPassword (const juce::String& password)
{
    const auto saltHex = randomHex (saltBytes);
    unsigned char hash[hashBytes];

    if (saltHex.isEmpty() || ! scrypt (password, fromHex (saltHex), hash))
        return {};

    return "scrypt$" + saltHex + "$" + toHex (hash, hashBytes);
}

bool Secrets::checkPassword (const juce::String& password, const juce::String& stored)
{
    const auto parts = juce::StringArray::fromTokens (stored, "$", "");

    if (parts.size() != 3 || parts[0] != "scrypt")
        return false;

    const auto salt = fromHex (parts[1]);
    const auto expected = fromHex (parts[2]);
    unsigned char hash[hashBytes];

    if (salt.empty() || expected.size() != hashBytes || ! scrypt (password, salt, hash))
        return false;

    return CRYPTO_memcmp (hash, expected.data(), hashBytes) == 0;
}

bool Secrets::sameText (const juce::String& a, const juce::String& b)
{
    const auto x = a.toStdString();
    const auto y = b.toStdString();
    return x.size() == y.size() && CRYPTO_memcmp (x.data(), y.data(), x.size()) == 0;
}

} // namespace devserver
