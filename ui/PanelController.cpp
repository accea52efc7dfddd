#include "PanelController.h"

#include "DeploymentConfig.h"
#include "KilledPortHistory.h"
#include "LaunchAtLoginManager.h"
#include "Log.h"
#include "LsofParser.h"
#include "NotificationCenter.h"
#include "NotificationManager.h"
#include "PanelEvents.h"
#include "PortLabelManager.h"
#include "PortScanner.h"
#include "Preferences.h"
#include "Settings.h"
#include "Sleep.h"
#include "UsageReporter.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QGuiApplication>
#include <QTimer>

namespace {

Settings &sharedSettings()
{
    static Settings settings(Preferences::shared());
    return settings;
}

} // namespace

PanelController::PanelController(PortScanner &scanner, PanelSetup setup, QObject *parent)
    : QObject(parent)
    , m_scanner(scanner)
    , m_settings(setup.settings ? setup.settings : &sharedSettings())
    , m_launchAtLogin(setup.launchAtLogin ? setup.launchAtLogin : &LaunchAtLoginManager::shared())
    , m_labels(setup.labels ? setup.labels : &PortLabelManager::shared())
    , m_history(setup.history ? setup.history : &KilledPortHistory::shared())
    , m_events(setup.events ? setup.events : &PanelEvents::shared())
    , m_setup(std::move(setup))
{
    if (!m_setup.fetchNextNotification)
        m_setup.fetchNextNotification = [] { return NotificationManager::shared().fetchNextNotification(); };
    if (!m_setup.sendQuitReport)
        m_setup.sendQuitReport = [] { return UsageReporter::shared().updateRecentlyQuit(); };
    if (!m_setup.terminate)
        m_setup.terminate = [] { QCoreApplication::quit(); };
    if (!m_setup.openUrl)
        m_setup.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    if (m_setup.useDeploymentUrls) {
        const DeploymentConfig &config = DeploymentConfig::current();
        m_setup.websiteUrl = config.websiteUrl;
        m_setup.bugReportUrl = config.bugReportUrl;
        m_setup.donationUrl = config.donationUrl;
    }

    connect(m_events, &PanelEvents::popoverDidShow, this, [this] { runAnnouncementCheck(); });
    connect(&m_scanner, &PortScanner::highlightedPortKeyChanged, this, &PanelController::logHighlight);
    connect(m_settings, &Settings::hasCompletedWelcomeChanged, this, [this] {
        if (m_settings->hasCompletedWelcome() && (m_showWelcomeScreen || m_welcomeWasPending)) {
            m_welcomeWasPending = false;
            runLoaderSequence();
        }
    });
}

QString PanelController::appVersion()
{
    const QString version = AppVersion::shortVersion();
    return version.isEmpty() ? QStringLiteral("Unknown") : version;
}

QStringList PanelController::loaderMessages()
{
    return {QStringLiteral("Scanning"), QStringLiteral("Finding Ports"), QStringLiteral("Making a List")};
}

QVariant PanelController::processToKill() const
{
    return m_processToKill ? QVariant::fromValue(*m_processToKill) : QVariant();
}

QVariant PanelController::currentNotification() const
{
    return m_currentNotification ? QVariant::fromValue(*m_currentNotification) : QVariant();
}

QVariant PanelController::portToEdit() const
{
    return m_portToEdit ? QVariant::fromValue(*m_portToEdit) : QVariant();
}

QVariantMap PanelController::announcementRoute() const
{
    return m_currentNotification ? routeFor(*m_currentNotification) : QVariantMap();
}

QVariantMap PanelController::routeFor(const AppNotification &notification)
{
    using Type = AppNotification::Type;
    const auto text = [](const std::optional<QString> &value, const QString &fallback) {
        return value.value_or(fallback);
    };
    QVariantMap route{
        {QStringLiteral("notificationId"), notification.id},
        {QStringLiteral("title"), notification.title},
    };
    switch (notification.type) {
    case Type::bugReport:
        route.insert(QStringLiteral("overlay"), QStringLiteral("BugReportOverlayView"));
        route.insert(QStringLiteral("message"), notification.description);
        route.insert(QStringLiteral("actionText"), text(notification.actionText, QStringLiteral("Report")));
        route.insert(QStringLiteral("dismissable"), notification.dismissable.value_or(true));
        route.insert(QStringLiteral("submitMessage"),
                     text(notification.submitMessage, QStringLiteral("Bug report submitted successfully!")));
        break;
    case Type::rating:
        route.insert(QStringLiteral("overlay"), QStringLiteral("RatingOverlayView"));
        route.insert(QStringLiteral("actionText"), text(notification.actionText, QStringLiteral("Rate")));
        route.insert(QStringLiteral("dismissable"), notification.dismissable.value_or(false));
        route.insert(QStringLiteral("submitMessage"),
                     text(notification.submitMessage, QStringLiteral("Thanks for the rating!")));
        break;
    case Type::promotions:
        route.insert(QStringLiteral("overlay"), QStringLiteral("PromotionsOverlayView"));
        route.insert(QStringLiteral("message"), notification.description);
        route.insert(QStringLiteral("image"), text(notification.image, QString()));
        route.insert(QStringLiteral("actionText"), text(notification.actionText, QString()));
        route.insert(QStringLiteral("backLink"), text(notification.backLink, QString()));
        route.insert(QStringLiteral("dismissable"), notification.dismissable.value_or(true));
        break;
    case Type::appUpdateForced:
    case Type::appUpdateInfo:
        route.insert(QStringLiteral("overlay"), notification.type == Type::appUpdateForced
                                                    ? QStringLiteral("AppUpdateForcedOverlayView")
                                                    : QStringLiteral("AppUpdateInfoOverlayView"));
        route.insert(QStringLiteral("message"), notification.description);
        route.insert(QStringLiteral("actionText"), text(notification.actionText, QStringLiteral("Download")));
        route.insert(QStringLiteral("backLink"), text(notification.backLink, QString()));
        route.insert(QStringLiteral("dismissable"), notification.type == Type::appUpdateInfo);
        break;
    case Type::unknown:
        route.insert(QStringLiteral("overlay"), QString());
        break;
    }
    return route;
}

void PanelController::appear()
{
    applySettings(*m_settings, m_scanner, *m_launchAtLogin);
    if (!m_settings->hasCompletedWelcome()) {
        m_welcomeWasPending = true;
        QTimer::singleShot(welcomeDelay, this, [this] { setShowWelcomeScreen(true); });
        setShowInitialLoader(false);
    } else {
        runLoaderSequence();
    }
}

QCoro::Task<> PanelController::runLoaderSequence()
{
    QPointer<PanelController> self(this);
    const QStringList messages = loaderMessages();
    setLoaderMessage(messages.at(0));
    setShowInitialLoader(true);
    co_await sleepFor(loaderStep, this);
    if (!self)
        co_return;
    setLoaderMessage(messages.at(1));
    co_await sleepFor(loaderStep, this);
    if (!self)
        co_return;
    setLoaderMessage(messages.at(2));
    co_await sleepFor(loaderStep, this);
    if (!self)
        co_return;
    setShowInitialLoader(false);
}

QCoro::Task<> PanelController::runAnnouncementCheck()
{
    QPointer<PanelController> self(this);
    std::optional<AppNotification> next = co_await m_setup.fetchNextNotification();
    if (!self)
        co_return;
    setCurrentNotification(next);
    setShowNotificationOverlay(next.has_value());
    Q_EMIT announcementCheckFinished();
}

void PanelController::portKill(const PortInfo &port)
{
    Log::write(QStringLiteral("🚀 Showing kill confirmation for port: %1").arg(port.port));
    setProcessToKill(port);
    setShowConfirmDialog(true);
}

void PanelController::cancelKill()
{
    setProcessToKill(std::nullopt);
    setShowConfirmDialog(false);
}

void PanelController::confirmKill()
{
    setProcessToKill(std::nullopt);
    setShowConfirmDialog(false);
    m_events->post(QLatin1String(PanelEvents::popoverShouldReanchorName));
}

void PanelController::copyToClipboard(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
    Log::write(QStringLiteral("📋 Copied to clipboard: %1").arg(text));
    setCopyStatusMessage(QStringLiteral("Copied: %1").arg(text));
    runCopyNoticeTimer();
}

QCoro::Task<> PanelController::runCopyNoticeTimer()
{
    QPointer<PanelController> self(this);
    co_await sleepFor(copyNoticeDuration, this);
    // Not cancelled by a later copy: the first copy's timer also clears the later notice.
    if (self)
        self->setCopyStatusMessage({});
}

void PanelController::editLabel(const PortInfo &port)
{
    m_portToEdit = port;
    Q_EMIT portToEditChanged();
    setShowPortLabelEditOverlay(true);
}

void PanelController::logHighlight()
{
    const QStringList parts = m_scanner.highlightedPortKey().split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return;
    const std::optional<qint64> pid = parseDecimal(parts.at(0));
    const std::optional<qint64> port = parseDecimal(parts.at(1));
    if (!pid || !port)
        return;
    for (const PortInfo &info : m_scanner.ports()) {
        if (info.pid == *pid && info.port == *port) {
            Log::write(QStringLiteral("📍 Highlighting port: %1").arg(info.port));
            return;
        }
    }
}

void PanelController::quit()
{
    runQuit();
}

QCoro::Task<> PanelController::runQuit()
{
    QPointer<PanelController> self(this);
    // Both run at once; the app ends only when the report has ended and a second has passed.
    QCoro::Task<bool> report = m_setup.sendQuitReport();
    const auto started = std::chrono::steady_clock::now();
    co_await report;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (elapsed < quitMinimumWait)
        co_await sleepFor(quitMinimumWait - elapsed, this);
    if (self)
        m_setup.terminate();
}

void PanelController::notificationToggle(bool enabled)
{
    m_scanner.setNotificationsEnabled(enabled);
}

void PanelController::launchAtLoginToggle(bool enabled)
{
    m_launchAtLogin->setLaunchAtLogin(enabled);
}

void PanelController::setHoveredPortID(const QString &id)
{
    if (m_hoveredPortID == id)
        return;
    m_hoveredPortID = id;
    Q_EMIT hoveredPortIDChanged();
}

void PanelController::setShowConfirmDialog(bool show)
{
    if (m_showConfirmDialog == show)
        return;
    m_showConfirmDialog = show;
    Q_EMIT showConfirmDialogChanged();
}

void PanelController::setProcessToKill(std::optional<PortInfo> port)
{
    m_processToKill = std::move(port);
    Q_EMIT processToKillChanged();
}

void PanelController::setShowSettings(bool show)
{
    if (m_showSettings == show)
        return;
    m_showSettings = show;
    Q_EMIT showSettingsChanged();
}

void PanelController::setShowInitialLoader(bool show)
{
    if (m_showInitialLoader == show)
        return;
    m_showInitialLoader = show;
    Q_EMIT showInitialLoaderChanged();
}

void PanelController::setLoaderMessage(const QString &message)
{
    if (m_loaderMessage == message)
        return;
    m_loaderMessage = message;
    Q_EMIT loaderMessageChanged();
}

void PanelController::setCopyStatusMessage(const QString &message)
{
    if (m_copyStatusMessage == message)
        return;
    m_copyStatusMessage = message;
    Q_EMIT copyStatusMessageChanged();
}

void PanelController::setShowWelcomeScreen(bool show)
{
    if (m_showWelcomeScreen == show)
        return;
    m_showWelcomeScreen = show;
    Q_EMIT showWelcomeScreenChanged();
}

void PanelController::setShowTrackingInfo(bool show)
{
    if (m_showTrackingInfo == show)
        return;
    m_showTrackingInfo = show;
    Q_EMIT showTrackingInfoChanged();
}

void PanelController::setCurrentNotification(std::optional<AppNotification> notification)
{
    m_currentNotification = std::move(notification);
    Q_EMIT currentNotificationChanged();
}

void PanelController::setShowNotificationOverlay(bool show)
{
    if (m_showNotificationOverlay == show)
        return;
    m_showNotificationOverlay = show;
    Q_EMIT showNotificationOverlayChanged();
}

void PanelController::setShowPortLabelEditOverlay(bool show)
{
    if (m_showPortLabelEditOverlay == show)
        return;
    m_showPortLabelEditOverlay = show;
    Q_EMIT showPortLabelEditOverlayChanged();
}

void PanelController::setShowKillHistory(bool show)
{
    if (m_showKillHistory == show)
        return;
    m_showKillHistory = show;
    Q_EMIT showKillHistoryChanged();
}

void PanelController::setNotificationsFromSwitch(bool enabled)
{
    m_settings->setNotificationsEnabled(enabled);
    if (enabled)
        m_settings->setAutoScanEnabled(true);
    notificationToggle(enabled);
}

void PanelController::setLaunchAtLoginFromSwitch(bool enabled)
{
    m_settings->setLaunchAtLogin(enabled);
    launchAtLoginToggle(enabled);
}

void PanelController::resetNotificationStatus()
{
    ++m_statusGeneration;
    if (m_systemNotificationStatus == -1)
        return;
    m_systemNotificationStatus = -1;
    Q_EMIT systemNotificationStatusChanged();
}

void PanelController::refreshNotificationStatus()
{
    runNotificationStatusRefresh();
}

QCoro::Task<> PanelController::runNotificationStatusRefresh()
{
    if (!m_setup.notifications)
        co_return;
    QPointer<PanelController> self(this);
    const int generation = m_statusGeneration;
    const int status = co_await m_setup.notifications->authorizationStatus();
    // An answer for a page that has since closed is dropped.
    if (!self || generation != m_statusGeneration)
        co_return;
    if (m_systemNotificationStatus != status) {
        m_systemNotificationStatus = status;
        Q_EMIT systemNotificationStatusChanged();
    }
    if (status == NotificationCenter::Denied) {
        m_settings->setNotificationsEnabled(false);
        notificationToggle(false);
    }
}

void PanelController::openNotificationSettings()
{
    if (m_setup.openNotificationSettings)
        m_setup.openNotificationSettings();
}

void PanelController::openLink(const QString &which)
{
    QString address;
    if (which == QLatin1String("website"))
        address = m_setup.websiteUrl;
    else if (which == QLatin1String("bugReport"))
        address = m_setup.bugReportUrl;
    else if (which == QLatin1String("donation"))
        address = m_setup.donationUrl;
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return;
    m_setup.openUrl(url);
}
