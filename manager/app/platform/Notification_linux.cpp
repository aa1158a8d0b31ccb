#include "Notification.h"
#include <gio/gio.h>

namespace manager
{

namespace
{
/** The session bus, kept for the life of the process once reached (libsecret shares it). */
GDBusConnection* sessionBus()
{
    static GDBusConnection* const bus = []
    {
        GError* error = nullptr;
        auto* connection = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);

        if (connection == nullptr)
        {
            g_clear_error (&error);
            return (GDBusConnection*) nullptr;
        }

        // A bus that goes away must not end the app with it.
        g_dbus_connection_set_exit_on_close (connection, FALSE);
        return connection;
    }();

    return bus;
}
} // namespace

bool showNotification (const juce::String& title, const juce::String& body)
{
    auto* bus = sessionBus();

    if (bus == nullptr)
        return false;

    GVariantBuilder actions;
    g_variant_builder_init (&actions, G_VARIANT_TYPE ("as"));
    GVariantBuilder hints;
    g_variant_builder_init (&hints, G_VARIANT_TYPE ("a{sv}"));
    g_variant_builder_add (&hints, "{sv}", "category", g_variant_new_string ("transfer.complete"));

    // Without a callback the call goes out marked as wanting no reply: nothing waits for the
    // service, and one that is missing costs nothing.
    g_dbus_connection_call (bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "org.freedesktop.Notifications", "Notify",
                            g_variant_new ("(susssasa{sv}i)", JUCE_APPLICATION_NAME_STRING, 0u, "",
                                           title.toRawUTF8(), body.toRawUTF8(), &actions, &hints, -1),
                            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return true;
}

} // namespace manager
