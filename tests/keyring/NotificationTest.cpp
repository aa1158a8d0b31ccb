// Desktop notifications over the real session bus: a stand-in notification service owns the
// well-known name on the harness's private bus and records what it is sent.

#include "platform/Notification.h"
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
const char* const introspection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

struct Received
{
    std::string app, summary, body;
};

/** Owns org.freedesktop.Notifications on its own connection to the session bus. */
class NotificationService
{
public:
    NotificationService()
    {
        GError* error = nullptr;
        auto* address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, &error);

        if (address == nullptr)
        {
            g_clear_error (&error);
            return;
        }

        connection = g_dbus_connection_new_for_address_sync (address, (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                                             | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                             nullptr, nullptr, &error);
        g_free (address);

        if (connection == nullptr)
        {
            g_clear_error (&error);
            return;
        }

        node = g_dbus_node_info_new_for_xml (introspection, nullptr);
        static const GDBusInterfaceVTable table { &NotificationService::call, nullptr, nullptr, {} };
        object = g_dbus_connection_register_object (connection, "/org/freedesktop/Notifications", node->interfaces[0],
                                                    &table, this, nullptr, nullptr);

        auto* reply = g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "RequestName",
                                                   g_variant_new ("(su)", "org.freedesktop.Notifications", 4u),
                                                   G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply == nullptr)
        {
            g_clear_error (&error);
            return;
        }

        guint32 result = 0;
        g_variant_get (reply, "(u)", &result);
        g_variant_unref (reply);
        owned = result == 1;  // the primary owner
    }

    ~NotificationService()
    {
        if (connection != nullptr)
        {
            if (object != 0)
                g_dbus_connection_unregister_object (connection, object);

            g_dbus_connection_close_sync (connection, nullptr, nullptr);
            g_object_unref (connection);
        }

        if (node != nullptr)
            g_dbus_node_info_unref (node);
    }

    /** Runs the default main context until `count` notifications came, or 5 s went by. */
    bool waitFor (size_t count)
    {
        const auto end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;

        while (received.size() < count && g_get_monotonic_time() < end)
            if (! g_main_context_iteration (nullptr, FALSE))
                g_usleep (2000);

        return received.size() >= count;
    }

    bool owned = false;
    std::vector<Received> received;

private:
    static void call (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto* service = static_cast<NotificationService*> (self);

        if (std::string (method) == "Notify")
        {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            gint32 timeout = 0;
            GVariantIter *actions = nullptr, *hints = nullptr;
            g_variant_get (parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
            service->received.push_back ({ app, summary, body });
            g_variant_iter_free (actions);
            g_variant_iter_free (hints);
        }

        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(u)", 7u));
    }

    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint object = 0;
};
} // namespace

TEST (DesktopNotification, ReachesTheSessionBusNotificationService)
{
    NotificationService service;
    ASSERT_TRUE (service.owned) << "the stand-in service could not take its name";

    EXPECT_TRUE (manager::showNotification (juce::String::fromUTF8 ("Tarvo Verb está instalado"), "Brevaton Access"));
    EXPECT_TRUE (manager::showNotification ("Second", "with <b>markup</b> & more"));

    ASSERT_TRUE (service.waitFor (2));
    EXPECT_EQ (service.received[0].app, JUCE_APPLICATION_NAME_STRING);
    EXPECT_EQ (service.received[0].summary, "Tarvo Verb está instalado");
    EXPECT_EQ (service.received[0].body, "Brevaton Access");
    EXPECT_EQ (service.received[1].summary, "Second");
    EXPECT_EQ (service.received[1].body, "with <b>markup</b> & more");
}
