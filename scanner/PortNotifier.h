#pragma once

#include "core/NotificationCenter.h"
#include "core/PortInfo.h"
#include "core/UsageReporter.h"
#include "scanner/PortHolders.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QHash>

#include <QCoroTask>

#include <chrono>

class PortOwners;
class PortScanner;
class Preferences;

// What the user is told through desktop notifications about the ports, and when: the wording with the user's
// name, the quiet rules, the watched ports, and the cap on notifications per scan. Its switch says whether any
// is shown.
class PortNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled NOTIFY
                   notificationsEnabledChanged)

public:
    // `owners` is the table the scanner fills: a port a container stands behind is told as the container's.
    // Usage tracking hears of each flip of the switch.
    PortNotifier(NotificationCenter &notifications, const Preferences &preferences, PortScanner &scanner,
                 PortOwners &owners, UsageReporter &usage = UsageReporter::none(), QObject *parent = nullptr);
    [[nodiscard]] bool notificationsEnabled() const { return m_notificationsEnabled; }
    // Switched on, the scanner starts a new baseline: ports already open are not news.
    void setNotificationsEnabled(bool enabled);
    // Launch applies the stored switch without telling usage tracking: the install tracking a few seconds
    // later is the launch's one report.
    enum class UsageReport { Send, Skip };
    void setNotificationsEnabled(bool enabled, UsageReport report);

    void registerNotificationCategory();
    void sendPortOpenedNotification(PortInfo port);
    // The ports one scan found opened: each of the first few on its own, the rest together in one.
    void sendPortsOpenedNotifications(const QList<PortInfo> &ports);
    void sendPortKilledNotification(PortInfo port);
    // After a stop, another process took the port up again; its "View" shows that process's row.
    void sendPortStillInUseNotification(const PortInfo &port, const PortHolder &holder);
    // Kestrum is about to signal the process: its ports that close within ownStopWindow are not reported.
    void noteStopping(qint64 pid);
    // The same for a listener whose pid /proc hides, by its port.
    void noteStoppingPort(qint64 port);
    // The ports one scan found closed: a notification each for a watched one that Kestrum did not stop.
    void sendPortsClosedNotifications(const QList<PortInfo> &ports);
    // What a delivery logs: the lines once shown, the prefix of the error, and whether a missing
    // authorisation is worth a line.
    struct Delivery
    {
        QStringList sent;
        QString failed;
        bool reportUnauthorized = false;
    };

    // How many ports of one scan get a notification each before the rest are summed up in one.
    static constexpr qsizetype openedNotificationsPerScan = 3;
    // Long enough for a stop's pause, its forced kill and the rescan after it.
    static constexpr std::chrono::seconds ownStopWindow{10};

Q_SIGNALS:
    void notificationsEnabledChanged();

private:
    // A quiet rule holds for the port: it is listed but raises no notification.
    [[nodiscard]] bool isQuiet(const PortInfo &port) const;
    [[nodiscard]] bool isWatched(qint64 port) const;
    // Whether Kestrum began stopping the process within ownStopWindow; older stops are forgotten.
    [[nodiscard]] bool stoppedByUs(const PortInfo &port);
    // How the port's holder is named: the container, or the command and pid.
    [[nodiscard]] QString describe(const PortInfo &port) const;
    QCoro::Task<> sendOnceOwnersKnown(QList<PortInfo> ports);
    void sendOpened(const QList<PortInfo> &ports);
    QCoro::Task<> runRegisterNotificationCategory();
    // Shows the request once notifications are authorised, and logs how that went.
    QCoro::Task<> post(NotificationRequest request, Delivery delivery);
    [[nodiscard]] QString notificationTitle(const QString &event) const;

    NotificationCenter &m_notifications;
    const Preferences &m_preferences;
    PortScanner &m_scanner;
    PortOwners &m_owners;
    UsageReporter &m_usage;
    bool m_notificationsEnabled = true;
    // When each process Kestrum is stopping was first signalled, by pid.
    QHash<qint64, std::chrono::steady_clock::time_point> m_stopping;
    QHash<qint64, std::chrono::steady_clock::time_point> m_stoppingPorts; // listeners without a pid, by port
};
