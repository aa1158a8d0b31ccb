#include "Notification.h"
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

namespace manager
{

bool showNotification (const juce::String& title, const juce::String& body)
{
    // The notification center serves only a bundled app; a bare executable would be refused.
    if ([[NSBundle mainBundle] bundleIdentifier] == nil)
        return false;

    if (@available (macOS 10.14, *))
    {
        auto* center = [UNUserNotificationCenter currentNotificationCenter];

        if (center == nil)
            return false;

        NSString* titleText = [NSString stringWithUTF8String: title.toRawUTF8()];
        NSString* bodyText = [NSString stringWithUTF8String: body.toRawUTF8()];

        // The first time the system asks the person; after that it answers at once.
        [center requestAuthorizationWithOptions: UNAuthorizationOptionAlert
                              completionHandler: ^(BOOL granted, NSError*)
        {
            if (! granted)
                return;

            UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
            content.title = titleText;
            content.body = bodyText;
            UNNotificationRequest* request = [UNNotificationRequest requestWithIdentifier: [[NSUUID UUID] UUIDString]
                                                                                  content: content
                                                                                  trigger: nil];
            [center addNotificationRequest: request withCompletionHandler: nil];
           #if ! __has_feature (objc_arc)
            [content release];
           #endif
        }];

        return true;
    }

    return false;
}

} // namespace manager
