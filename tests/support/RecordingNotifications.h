#pragma once

#include "core/NotificationCenter.h"
#include "core/PortInfo.h"
#include "core/UsageReporter.h"

#include <QList>
#include <QStringList>

#include <optional>
#include <tuple>

// Stands in for the desktop's notification service: always authorised, remembers what it was asked to show.
class RecordingNotifications : public NotificationCenter
{
    Q_OBJECT

public:
    using NotificationCenter::NotificationCenter;

    QCoro::Task<Authorization> registerPortCategory() override
    {
        ++registered;
        co_return Authorization{true, std::nullopt};
    }
    QCoro::Task<int> authorizationStatus() override { co_return status; }
    QCoro::Task<std::optional<QString>> add(NotificationRequest request) override
    {
        requests.append(request);
        const QString key = PortInfo::portKey(request.payload.value("pid").toLongLong(),
                                              request.payload.value("port").toLongLong());
        if (request.category == QStringLiteral("PORT_NOTIFICATION"))
            opened.append(key);
        else if (request.category.isEmpty())
            killed.append(request.body);
        co_return std::nullopt;
    }

    void clear()
    {
        requests.clear();
        opened.clear();
        killed.clear();
    }

    int status = Authorized;
    int registered = 0;
    QList<NotificationRequest> requests;
    QStringList opened; // port keys of opened-port notifications (one port each)
    QStringList killed; // bodies of killed-port notifications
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
    qint64 incrementPortsKilled() override { return ++increments; }

    QList<Update> updates;
    int increments = 0;
};
