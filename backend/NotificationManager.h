#pragma once

#include "backend/AppNotification.h"
#include "backend/Feedback.h"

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

    // Stores the feedback as a row of its own kind's table; false when it is not valid or the insert failed.
    QCoro::Task<bool> saveFeedback(Feedback feedback);

    // The IDs already shown; empty when the stored list holds anything but integers.
    [[nodiscard]] QSet<qint64> shownNotificationIds() const;

private:

    NotificationManagerSetup m_setup;
};
