#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

class LaunchAtLoginManager;
class NotificationCenter;
class PortNotifier;
class Settings;

// The deployment's addresses the settings page links to; empty ones open nothing.
struct PanelLinks
{
    QString website;
    QString bugReport;
    QString donation;
};

// What the settings page does with the desktop and the app: how the switches are applied, the notification
// status the desktop reports, the links, and quitting.
struct SettingsActions
{
    std::function<void(const QUrl &)> openUrl;
    // Empty where the desktop has no notification settings to open.
    std::function<void()> openNotificationSettings;
    // The quit stamp sent before the app ends.
    std::function<QCoro::Task<bool>()> sendQuitReport;
    std::function<void()> terminate;
    PanelLinks links;
};

// The settings page: the stored switches as the user flips them, the desktop's notification status, the
// links, the version, and quitting.
class SettingsBackend : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel makes the settings page's backend")
    Q_PROPERTY(Settings *settings READ settings CONSTANT)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(int systemNotificationStatus READ systemNotificationStatus NOTIFY systemNotificationStatusChanged)
    Q_PROPERTY(bool canOpenNotificationSettings READ canOpenNotificationSettings CONSTANT)

public:
    static constexpr std::chrono::milliseconds quitMinimumWait{1000};

    SettingsBackend(Settings &settings, PortNotifier &notifier, LaunchAtLoginManager &launchAtLogin,
                    NotificationCenter &notifications, SettingsActions actions, QObject *parent = nullptr);

    [[nodiscard]] Settings *settings() const { return &m_settings; }
    // The short version, or "Unknown" when the build has none.
    [[nodiscard]] static QString appVersion();

    // Stored, then passed on; switching notifications on also turns the auto-scan on.
    Q_INVOKABLE void setNotificationsFromSwitch(bool enabled);
    Q_INVOKABLE void setLaunchAtLoginFromSwitch(bool enabled);

    // Unknown (-1) until the desktop answers; the page starts unknown each time it opens.
    [[nodiscard]] int systemNotificationStatus() const { return m_systemNotificationStatus; }
    Q_INVOKABLE void resetNotificationStatus();
    // Asks the desktop again; a denial turns the stored switch off and tells the notifier.
    Q_INVOKABLE void refreshNotificationStatus();
    [[nodiscard]] bool canOpenNotificationSettings() const { return bool(m_actions.openNotificationSettings); }
    Q_INVOKABLE void openNotificationSettings();

    // "website", "bugReport" or "donation": opens the deployment's address; an empty or invalid one, or one that
    // is not http or https, does nothing.
    Q_INVOKABLE void openLink(const QString &which);

    // Sends the quit stamp and ends the app once it has ended and at least a second has passed.
    Q_INVOKABLE void quit();

Q_SIGNALS:
    void systemNotificationStatusChanged();

private:
    QCoro::Task<> runNotificationStatusRefresh();
    QCoro::Task<> runQuit();

    Settings &m_settings;
    PortNotifier &m_notifier;
    LaunchAtLoginManager &m_launchAtLogin;
    NotificationCenter &m_notifications;
    SettingsActions m_actions;
    int m_systemNotificationStatus = -1;
    int m_statusGeneration = 0;
};
