#pragma once

#include "PortNotifications.h"
#include "UsageReporter.h"

#include <QList>
#include <QStringList>

#include <optional>
#include <tuple>

// Stands in for desktop notifications: remembers what the scanner asked to post.
class RecordingNotifications : public PortNotifications
{
public:
    void registerCategory() override { ++registered; }
    void postPortOpened(const PortInfo &port) override { opened.append(port.key()); }
    void postPortKilled(const PortInfo &port) override { killed.append(port.key()); }

    int registered = 0;
    QStringList opened;
    QStringList killed;
};

// Stands in for usage tracking: remembers each update asked for.
class RecordingUsage : public UsageReporter
{
public:
    using Update = std::tuple<std::optional<qint64>, std::optional<bool>, std::optional<bool>>;

    void updateLastSeen(std::optional<qint64> portsKilled, std::optional<bool> notificationsEnabled,
                        std::optional<bool> launchAtLogin) override
    {
        updates.append({portsKilled, notificationsEnabled, launchAtLogin});
    }
    void incrementPortsKilled() override { ++increments; }

    QList<Update> updates;
    int increments = 0;
};
