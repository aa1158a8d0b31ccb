#include "CredentialStore.h"
#include <Security/Security.h>
#include <utility>

namespace manager
{

namespace
{
/** Releases a Core Foundation object at the end of its scope. */
template <typename Ref>
struct Owned
{
    explicit Owned (Ref r) : ref (r) {}
    ~Owned() { if (ref != nullptr) CFRelease (ref); }
    Owned (Owned&& other) noexcept : ref (std::exchange (other.ref, nullptr)) {}
    Owned (const Owned&) = delete;
    Owned& operator= (const Owned&) = delete;

    Ref ref;
};

/** The generic-password item of the service named after the app and the account "session". */
Owned<CFMutableDictionaryRef> itemQuery()
{
    Owned<CFMutableDictionaryRef> query (CFDictionaryCreateMutable (kCFAllocatorDefault, 0,
                                                                    &kCFTypeDictionaryKeyCallBacks,
                                                                    &kCFTypeDictionaryValueCallBacks));
    Owned<CFStringRef> service (juce::String (JUCE_APPLICATION_NAME_STRING).toCFString());
    Owned<CFStringRef> account (juce::String ("session").toCFString());

    CFDictionarySetValue (query.ref, kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue (query.ref, kSecAttrService, service.ref);
    CFDictionarySetValue (query.ref, kSecAttrAccount, account.ref);
    return query;
}

Owned<CFDataRef> utf8Data (const juce::String& text)
{
    return Owned<CFDataRef> (CFDataCreate (kCFAllocatorDefault, (const UInt8*) text.toRawUTF8(),
                                           (CFIndex) text.getNumBytesAsUTF8()));
}

class KeychainStore final : public CredentialStore
{
public:
    juce::String read() override
    {
        auto query = itemQuery();
        CFDictionarySetValue (query.ref, kSecReturnData, kCFBooleanTrue);
        CFDictionarySetValue (query.ref, kSecMatchLimit, kSecMatchLimitOne);

        CFTypeRef result = nullptr;

        if (SecItemCopyMatching (query.ref, &result) != errSecSuccess || result == nullptr)
            return {};

        Owned<CFTypeRef> owned (result);

        if (CFGetTypeID (result) != CFDataGetTypeID())
            return {};

        const auto data = (CFDataRef) result;
        return juce::String::fromUTF8 ((const char*) CFDataGetBytePtr (data), (int) CFDataGetLength (data));
    }

    bool write (const juce::String& secret) override
    {
        auto query = itemQuery();
        auto data = utf8Data (secret);

        Owned<CFMutableDictionaryRef> changes (CFDictionaryCreateMutable (kCFAllocatorDefault, 0,
                                                                          &kCFTypeDictionaryKeyCallBacks,
                                                                          &kCFTypeDictionaryValueCallBacks));
        CFDictionarySetValue (changes.ref, kSecValueData, data.ref);

        const auto updated = SecItemUpdate (query.ref, changes.ref);

        if (updated != errSecItemNotFound)
            return updated == errSecSuccess;

        CFDictionarySetValue (query.ref, kSecValueData, data.ref);
        return SecItemAdd (query.ref, nullptr) == errSecSuccess;
    }

    bool remove() override
    {
        auto query = itemQuery();
        const auto status = SecItemDelete (query.ref);
        return status == errSecSuccess || status == errSecItemNotFound;
    }
};
} // namespace

CredentialStore& systemCredentialStore()
{
    static KeychainStore store;
    return store;
}

} // namespace manager
