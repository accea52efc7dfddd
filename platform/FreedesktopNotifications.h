#pragma once

#include "core/NotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QList>

#include <optional>

class QDBusServiceWatcher;

// Desktop notifications through the freedesktop notification service on the session bus.
class FreedesktopNotifications : public NotificationCenter
{
    Q_OBJECT

public:
    explicit FreedesktopNotifications(QDBusConnection connection = QDBusConnection::sessionBus(),
                                      QObject *parent = nullptr);

    QCoro::Task<Authorization> registerPortCategory() override;
    QCoro::Task<int> authorizationStatus() override;
    QCoro::Task<std::optional<QString>> add(NotificationRequest request) override;

    // How many shown notifications still carry a payload (for tests).
    [[nodiscard]] qsizetype pendingPayloads() const { return m_payloads.size(); }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action, const QDBusMessage &message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage &message);

private:
    [[nodiscard]] QDBusMessage methodCall(const QString &method) const;
    QCoro::Task<QDBusMessage> call(QDBusMessage message);
    [[nodiscard]] bool isFromServer(const QDBusMessage &message) const;
    void remember(uint id, const QVariantMap &payload);

    QDBusConnection m_connection;
    QDBusServiceWatcher *m_watcher = nullptr;
    QString m_serverOwner; // unique bus name of the service now
    std::optional<bool> m_bodyMarkup; // whether the server reads markup in bodies; unknown until asked
    QHash<uint, QVariantMap> m_payloads;
    QList<uint> m_payloadOrder;
};
