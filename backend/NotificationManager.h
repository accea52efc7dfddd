#pragma once

#include "backend/AppNotification.h"

#include <QObject>
#include <QSet>

#include <QCoroTask>

#include <optional>

class BackendClient;
class InstallTracker;
class Preferences;

struct NotificationManagerSetup
{
    Preferences &preferences;
    BackendClient &backend;
    InstallTracker &installTracker;
};

// Remote announcements (the most important unseen one) and the feedback users send back.
class NotificationManager : public QObject
{
    Q_OBJECT

public:
    explicit NotificationManager(NotificationManagerSetup setup, QObject *parent = nullptr);

    QCoro::Task<std::optional<AppNotification>> fetchNextNotification();
    void markNotificationAsShown(qint64 id);

    QCoro::Task<bool> saveRating(int rating, std::optional<QString> reviewText = std::nullopt,
                                 std::optional<qint64> notificationId = std::nullopt);
    QCoro::Task<bool> saveBugReport(QString description, std::optional<qint64> notificationId = std::nullopt);

    // The IDs already shown; empty when the stored list holds anything but integers.
    [[nodiscard]] QSet<qint64> shownNotificationIds() const;

private:

    NotificationManagerSetup m_setup;
};
