/*
 * Backs the settings page. Switch flips are written to the stored settings and passed on to the
 * notifier or the launch-at-login manager, and desktop actions go through the injected callbacks.
 * The notification status is fetched asynchronously, and a generation counter lets a late answer
 * be dropped. Quitting awaits the quit report, pads the total wait up to quitMinimumWait, then
 * calls terminate.
 */
#include "ui/settings/SettingsBackend.h"

#include "backend/DeploymentConfig.h"
#include "core/NotificationCenter.h"
#include "core/Sleep.h"
#include "scanner/PortNotifier.h"
#include "stores/LaunchAtLoginManager.h"
#include "stores/Settings.h"

#include <QPointer>

SettingsBackend::SettingsBackend(Settings &settings, PortNotifier &notifier, LaunchAtLoginManager &launchAtLogin,
                                 NotificationCenter &notifications, SettingsActions actions, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_notifier(notifier)
    , m_launchAtLogin(launchAtLogin)
    , m_notifications(notifications)
    , m_actions(std::move(actions))
{
}

QString SettingsBackend::appVersion()
{
    const QString version = AppVersion::shortVersion();
    return version.isEmpty() ? QStringLiteral("Unknown") : version;
}

void SettingsBackend::setNotificationsFromSwitch(bool enabled)
{
    m_settings.setNotificationsEnabled(enabled);
    // Turning notifications on also forces the auto-scan on, while turning them off leaves the
    // auto-scan setting untouched.
    if (enabled)
        m_settings.setAutoScanEnabled(true);
    m_notifier.setNotificationsEnabled(enabled);
}

void SettingsBackend::setLaunchAtLoginFromSwitch(bool enabled)
{
    m_settings.setLaunchAtLogin(enabled);
    // A failure is logged by the manager; the switch keeps the user's choice.
    m_launchAtLogin.setLaunchAtLogin(enabled);
}

void SettingsBackend::resetNotificationStatus()
{
    // The counter is bumped even when the status is already unknown, so any refresh still in
    // flight sees a different generation and discards its answer.
    ++m_statusGeneration;
    if (m_systemNotificationStatus == -1)
        return;
    m_systemNotificationStatus = -1;
    Q_EMIT systemNotificationStatusChanged();
}

void SettingsBackend::refreshNotificationStatus()
{
    runNotificationStatusRefresh();
}

QCoro::Task<> SettingsBackend::runNotificationStatusRefresh()
{
    // The coroutine may resume after this object is destroyed, and the guarded pointer is then
    // null, so no member is touched.
    QPointer<SettingsBackend> self(this);
    const int generation = m_statusGeneration;
    const int status = co_await m_notifications.authorizationStatus();
    // An answer for a page that has since closed is dropped.
    if (!self || generation != m_statusGeneration)
        co_return;
    if (m_systemNotificationStatus != status) {
        m_systemNotificationStatus = status;
        Q_EMIT systemNotificationStatusChanged();
    }
    // A denial overrides the user's stored choice, so both the setting and the notifier are
    // switched off.
    if (status == NotificationCenter::Denied) {
        m_settings.setNotificationsEnabled(false);
        m_notifier.setNotificationsEnabled(false);
    }
}

void SettingsBackend::openNotificationSettings()
{
    if (m_actions.openNotificationSettings)
        m_actions.openNotificationSettings();
}

void SettingsBackend::openLink(const QString &which)
{
    QString address;
    if (which == QLatin1String("website"))
        address = m_actions.links.website;
    else if (which == QLatin1String("bugReport"))
        address = m_actions.links.bugReport;
    else if (which == QLatin1String("donation"))
        address = m_actions.links.donation;
    const QUrl url(address, QUrl::StrictMode);
    // Web pages only: a configured file: or custom-handler address must not start something on the desktop.
    const bool web = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    // An unrecognised which leaves address empty, and a missing openUrl callback also means
    // nothing is opened.
    if (address.isEmpty() || !url.isValid() || !web || url.host().isEmpty() || !m_actions.openUrl)
        return;
    m_actions.openUrl(url);
}

void SettingsBackend::quit()
{
    runQuit();
}

QCoro::Task<> SettingsBackend::runQuit()
{
    QPointer<SettingsBackend> self(this);
    // Both run at once; the app ends only when the report has ended and a second has passed.
    const auto started = std::chrono::steady_clock::now();
    if (m_actions.sendQuitReport)
        co_await m_actions.sendQuitReport();
    if (!self)
        co_return;
    // The report's own time counts toward the minimum: a report taking 300 ms leaves a 700 ms
    // sleep, and one taking 1.5 s leaves none.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (elapsed < quitMinimumWait)
        co_await sleepFor(quitMinimumWait - elapsed, this);
    // self is checked again because the object may have been destroyed during the sleep.
    if (self && m_actions.terminate)
        m_actions.terminate();
}
