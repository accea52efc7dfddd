#pragma once

#include "PortInfo.h"

// Desktop notifications as the scanner asks for them. Does nothing until the desktop notification service
// is wired in; that implementation overrides these.
class PortNotifications
{
public:
    virtual ~PortNotifications() = default;

    virtual void registerCategory() {}
    virtual void postPortOpened(const PortInfo &port) { Q_UNUSED(port) }
    virtual void postPortKilled(const PortInfo &port) { Q_UNUSED(port) }

    [[nodiscard]] static PortNotifications &none()
    {
        static PortNotifications notifications;
        return notifications;
    }
};
