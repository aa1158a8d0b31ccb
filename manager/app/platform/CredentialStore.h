#pragma once

#include <juce_core/juce_core.h>

namespace manager
{

/** The one credential item holding the session token: a generic password of the service named
    after the app (JUCE_APPLICATION_NAME_STRING) and the account "session" in the user's
    credential store. */
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    /** The item's secret, or the empty text when there is none or the store cannot be read. */
    virtual juce::String read() = 0;

    /** Adds the item or replaces its secret; false when the store refuses. */
    virtual bool write (const juce::String& secret) = 0;

    /** Deletes the item; true also when there was none. */
    virtual bool remove() = 0;
};

/** The user's own credential store. Stateless, so any thread may use it. */
CredentialStore& systemCredentialStore();

} // namespace manager
