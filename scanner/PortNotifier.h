#pragma once

#include "core/NotificationCenter.h"
#include "core/PortInfo.h"
#include "scanner/PortHolders.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

class PortScanner;
class Preferences;

// What the user is told through desktop notifications about the ports, and when: the wording with the user's
// name, the quiet rules, and the cap on notifications per scan. The scanner's switch says whether any is shown.
class PortNotifier : public QObject
{
    Q_OBJECT

public:
    PortNotifier(NotificationCenter &notifications, const Preferences &preferences, const PortScanner &scanner,
                 QObject *parent = nullptr);

    void registerNotificationCategory();
    void sendPortOpenedNotification(PortInfo port);
    // The ports one scan found opened: each of the first few on its own, the rest together in one.
    void sendPortsOpenedNotifications(const QList<PortInfo> &ports);
    void sendPortKilledNotification(PortInfo port);
    // After a stop, another process took the port up again; its "View" shows that process's row.
    void sendPortStillInUseNotification(const PortInfo &port, const PortHolder &holder);
    // How many ports of one scan get a notification each before the rest are summed up in one.
    static constexpr qsizetype openedNotificationsPerScan = 3;

private:
    // A quiet rule holds for the port: it is listed but raises no notification.
    [[nodiscard]] bool isQuiet(const PortInfo &port) const;
    QCoro::Task<> runRegisterNotificationCategory();
    // Shows the request and logs each of `ports` as notified.
    QCoro::Task<> runSendPortsOpened(NotificationRequest request, QList<qint64> ports);
    QCoro::Task<> runSendPortKilled(PortInfo port);
    QCoro::Task<> runSendPortStillInUse(NotificationRequest request, qint64 port);
    [[nodiscard]] QString notificationTitle(const QString &event) const;

    NotificationCenter &m_notifications;
    const Preferences &m_preferences;
    const PortScanner &m_scanner;
};
