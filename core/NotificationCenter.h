#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoroTask>

#include <optional>

// One desktop notification to show.
struct NotificationRequest
{
    QString identifier; // a new UUID text
    QString title;
    QString body;
    // "PORT_NOTIFICATION" for a port that opened ("View", "Kill"), "PORTS_NOTIFICATION" for several ("View");
    // empty for none
    QString category;
    QVariantMap payload;
};

// The desktop's notification service as the app uses it. The freedesktop implementation speaks D-Bus;
// tests may bring their own.
class NotificationCenter : public QObject
{
    Q_OBJECT

public:
    // Authorisation status values, as the desktop service reports them.
    enum Status { NotDetermined = 0, Denied = 1, Authorized = 2, Provisional = 3, Ephemeral = 4 };

    struct Authorization
    {
        bool granted = false;
        std::optional<QString> error;
    };

    using QObject::QObject;

    // Makes the opened-port category with its "View" and "Kill" actions known and asks for permission.
    virtual QCoro::Task<Authorization> registerPortCategory() = 0;
    virtual QCoro::Task<int> authorizationStatus() = 0;
    // Shows the notification at once; the error text, or none on success.
    virtual QCoro::Task<std::optional<QString>> add(NotificationRequest request) = 0;

Q_SIGNALS:
    // The user answered a notification: the action's identifier and the notification's payload.
    void responseReceived(const QString &action, const QVariantMap &payload);
};

// Stands in where no desktop service is wired in: permission never granted, nothing shown.
class NoNotificationCenter : public NotificationCenter
{
    Q_OBJECT

public:
    using NotificationCenter::NotificationCenter;

    QCoro::Task<Authorization> registerPortCategory() override { co_return Authorization{}; }
    QCoro::Task<int> authorizationStatus() override { co_return Denied; }
    QCoro::Task<std::optional<QString>> add(NotificationRequest) override
    {
        co_return QStringLiteral("no notification service");
    }
};
