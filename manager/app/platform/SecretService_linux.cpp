#include "CredentialStore.h"
#include <libsecret/secret.h>

namespace manager
{

namespace
{
constexpr auto serviceName = JUCE_APPLICATION_NAME_STRING;
constexpr auto accountName = "session";

// The item is found by its two attributes; the schema name only labels it.
const SecretSchema* sessionSchema()
{
    static const SecretSchema schema = []
    {
        SecretSchema s {};
        s.name = "com.brevaton.access.Session";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
        s.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
        return s;
    }();
    return &schema;
}

/** The Secret Service's default collection (the login keyring). A missing service, a locked
    collection or a refusal all come back as an error, which this store turns into "nothing". */
class SecretServiceStore final : public CredentialStore
{
public:
    juce::String read() override
    {
        GError* error = nullptr;
        auto* secret = secret_password_lookup_sync (sessionSchema(), nullptr, &error,
                                                    "service", serviceName, "account", accountName,
                                                    nullptr);
        g_clear_error (&error);

        if (secret == nullptr)
            return {};

        const auto text = juce::String::fromUTF8 (secret);
        secret_password_free (secret);
        return text;
    }

    bool write (const juce::String& secret) override
    {
        GError* error = nullptr;
        const auto stored = secret_password_store_sync (sessionSchema(), SECRET_COLLECTION_DEFAULT,
                                                        serviceName, secret.toRawUTF8(), nullptr, &error,
                                                        "service", serviceName, "account", accountName,
                                                        nullptr);
        g_clear_error (&error);
        return stored == TRUE;
    }

    bool remove() override
    {
        GError* error = nullptr;
        secret_password_clear_sync (sessionSchema(), nullptr, &error,
                                    "service", serviceName, "account", accountName, nullptr);
        // Clearing answers FALSE also when there was nothing to clear; only an error is a failure.
        const auto failed = error != nullptr;
        g_clear_error (&error);
        return ! failed;
    }
};
} // namespace

CredentialStore& systemCredentialStore()
{
    static SecretServiceStore store;
    return store;
}

} // namespace manager
