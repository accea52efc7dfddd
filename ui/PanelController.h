#pragma once

#include "AppNotification.h"
#include "PortInfo.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

class KilledPortHistory;
class NotificationCenter;
class QUrl;
class LaunchAtLoginManager;
class PanelEvents;
class PortLabelManager;
class PortScanner;
class Settings;

// What the panel is wired to. Left empty, each is the app's real one; tests bring their own.
struct PanelSetup
{
    Settings *settings = nullptr;
    LaunchAtLoginManager *launchAtLogin = nullptr;
    PortLabelManager *labels = nullptr;
    KilledPortHistory *history = nullptr;
    PanelEvents *events = nullptr;
    // The next announcement to show, or none.
    std::function<QCoro::Task<std::optional<AppNotification>>()> fetchNextNotification;
    // The quit stamp sent before the app ends.
    std::function<QCoro::Task<bool>()> sendQuitReport;
    // Ends the application.
    std::function<void()> terminate;
    // Asked whether the desktop lets the app notify; none: nothing is known, notifications count as allowed.
    NotificationCenter *notifications = nullptr;
    // Opens an address in the desktop's handler.
    std::function<void(const QUrl &)> openUrl;
    // Opens the desktop's notification settings; none where the desktop has no such page.
    std::function<void()> openNotificationSettings;
    // The deployment's addresses.
    QString websiteUrl;
    QString bugReportUrl;
    QString donationUrl;
    bool useDeploymentUrls = true;
};

// The state behind the panel and what the user does in it: which page and overlay are up, the port waiting for
// confirmation, the copy notice, the start-up loader, the announcement on screen.
class PanelController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The shell creates the one panel")

    Q_PROPERTY(PortScanner *scanner READ scanner CONSTANT)
    Q_PROPERTY(Settings *settings READ settings CONSTANT)
    Q_PROPERTY(PortLabelManager *labels READ labels CONSTANT)
    Q_PROPERTY(KilledPortHistory *history READ history CONSTANT)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)

    Q_PROPERTY(QString hoveredPortID READ hoveredPortID WRITE setHoveredPortID NOTIFY hoveredPortIDChanged)
    Q_PROPERTY(bool showConfirmDialog READ showConfirmDialog NOTIFY showConfirmDialogChanged)
    Q_PROPERTY(QVariant processToKill READ processToKill NOTIFY processToKillChanged)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(bool showInitialLoader READ showInitialLoader NOTIFY showInitialLoaderChanged)
    Q_PROPERTY(QString loaderMessage READ loaderMessage NOTIFY loaderMessageChanged)
    Q_PROPERTY(QString copyStatusMessage READ copyStatusMessage NOTIFY copyStatusMessageChanged)
    Q_PROPERTY(bool showWelcomeScreen READ showWelcomeScreen WRITE setShowWelcomeScreen NOTIFY
                   showWelcomeScreenChanged)
    Q_PROPERTY(bool showTrackingInfo READ showTrackingInfo WRITE setShowTrackingInfo NOTIFY showTrackingInfoChanged)
    Q_PROPERTY(QVariant currentNotification READ currentNotification NOTIFY currentNotificationChanged)
    Q_PROPERTY(bool showNotificationOverlay READ showNotificationOverlay WRITE setShowNotificationOverlay NOTIFY
                   showNotificationOverlayChanged)
    Q_PROPERTY(bool showPortLabelEditOverlay READ showPortLabelEditOverlay WRITE setShowPortLabelEditOverlay NOTIFY
                   showPortLabelEditOverlayChanged)
    Q_PROPERTY(QVariant portToEdit READ portToEdit NOTIFY portToEditChanged)
    Q_PROPERTY(bool showKillHistory READ showKillHistory WRITE setShowKillHistory NOTIFY showKillHistoryChanged)
    Q_PROPERTY(QVariantMap announcementRoute READ announcementRoute NOTIFY currentNotificationChanged)
    Q_PROPERTY(int systemNotificationStatus READ systemNotificationStatus NOTIFY systemNotificationStatusChanged)
    Q_PROPERTY(bool canOpenNotificationSettings READ canOpenNotificationSettings CONSTANT)

public:
    static constexpr std::chrono::milliseconds welcomeDelay{300};
    static constexpr std::chrono::milliseconds loaderStep{1000};
    static constexpr std::chrono::milliseconds copyNoticeDuration{2000};
    static constexpr std::chrono::milliseconds quitMinimumWait{1000};

    explicit PanelController(PortScanner &scanner, PanelSetup setup = {}, QObject *parent = nullptr);

    [[nodiscard]] PortScanner *scanner() const { return &m_scanner; }
    [[nodiscard]] Settings *settings() const { return m_settings; }
    [[nodiscard]] PortLabelManager *labels() const { return m_labels; }
    [[nodiscard]] KilledPortHistory *history() const { return m_history; }
    [[nodiscard]] LaunchAtLoginManager *launchAtLoginManager() const { return m_launchAtLogin; }
    // The short version, or "Unknown" when the build has none.
    [[nodiscard]] static QString appVersion();

    [[nodiscard]] QString hoveredPortID() const { return m_hoveredPortID; }
    [[nodiscard]] bool showConfirmDialog() const { return m_showConfirmDialog; }
    [[nodiscard]] QVariant processToKill() const;
    [[nodiscard]] bool showSettings() const { return m_showSettings; }
    [[nodiscard]] bool showInitialLoader() const { return m_showInitialLoader; }
    [[nodiscard]] QString loaderMessage() const { return m_loaderMessage; }
    // Empty while no notice is up.
    [[nodiscard]] QString copyStatusMessage() const { return m_copyStatusMessage; }
    [[nodiscard]] bool showWelcomeScreen() const { return m_showWelcomeScreen; }
    [[nodiscard]] bool showTrackingInfo() const { return m_showTrackingInfo; }
    [[nodiscard]] QVariant currentNotification() const;
    [[nodiscard]] bool showNotificationOverlay() const { return m_showNotificationOverlay; }
    [[nodiscard]] bool showPortLabelEditOverlay() const { return m_showPortLabelEditOverlay; }
    [[nodiscard]] QVariant portToEdit() const;
    [[nodiscard]] bool showKillHistory() const { return m_showKillHistory; }
    [[nodiscard]] const std::optional<AppNotification> &notification() const { return m_currentNotification; }
    // Which overlay shows the current announcement and with what: "overlay" names the view (empty for none),
    // beside the values it is given, the panel's defaults filled in.
    [[nodiscard]] QVariantMap announcementRoute() const;
    [[nodiscard]] static QVariantMap routeFor(const AppNotification &notification);

    void setHoveredPortID(const QString &id);
    void setShowSettings(bool show);
    void setShowWelcomeScreen(bool show);
    void setShowTrackingInfo(bool show);
    void setShowNotificationOverlay(bool show);
    void setShowPortLabelEditOverlay(bool show);
    void setShowKillHistory(bool show);

    // The panel came on screen: settings to the scanner, then the welcome screen or the loader.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void portKill(const PortInfo &port);
    Q_INVOKABLE void copyToClipboard(const QString &text);
    Q_INVOKABLE void editLabel(const PortInfo &port);
    Q_INVOKABLE void cancelKill();
    Q_INVOKABLE void confirmKill();
    Q_INVOKABLE void quit();
    Q_INVOKABLE void notificationToggle(bool enabled);
    Q_INVOKABLE void launchAtLoginToggle(bool enabled);

    // The settings page's switches as the user flips them: stored, then passed on.
    Q_INVOKABLE void setNotificationsFromSwitch(bool enabled);
    Q_INVOKABLE void setLaunchAtLoginFromSwitch(bool enabled);
    // Unknown (-1) until the desktop answers; the page starts unknown each time it opens.
    [[nodiscard]] int systemNotificationStatus() const { return m_systemNotificationStatus; }
    Q_INVOKABLE void resetNotificationStatus();
    // Asks the desktop again; a denial turns the stored switch off and tells the scanner.
    Q_INVOKABLE void refreshNotificationStatus();
    [[nodiscard]] bool canOpenNotificationSettings() const { return bool(m_setup.openNotificationSettings); }
    Q_INVOKABLE void openNotificationSettings();
    // "website", "bugReport" or "donation": opens the deployment's address; an empty or invalid one does nothing.
    Q_INVOKABLE void openLink(const QString &which);

    // The loader's three texts, in order.
    [[nodiscard]] static QStringList loaderMessages();

Q_SIGNALS:
    void hoveredPortIDChanged();
    void showConfirmDialogChanged();
    void processToKillChanged();
    void showSettingsChanged();
    void showInitialLoaderChanged();
    void loaderMessageChanged();
    void copyStatusMessageChanged();
    void showWelcomeScreenChanged();
    void showTrackingInfoChanged();
    void currentNotificationChanged();
    void showNotificationOverlayChanged();
    void showPortLabelEditOverlayChanged();
    void portToEditChanged();
    void showKillHistoryChanged();
    void systemNotificationStatusChanged();
    // The announcement check after an opening has ended.
    void announcementCheckFinished();

private:
    void setShowConfirmDialog(bool show);
    void setProcessToKill(std::optional<PortInfo> port);
    void setShowInitialLoader(bool show);
    void setLoaderMessage(const QString &message);
    void setCopyStatusMessage(const QString &message);
    void setCurrentNotification(std::optional<AppNotification> notification);
    void logHighlight();
    QCoro::Task<> runLoaderSequence();
    QCoro::Task<> runCopyNoticeTimer();
    QCoro::Task<> runAnnouncementCheck();
    QCoro::Task<> runQuit();
    QCoro::Task<> runNotificationStatusRefresh();

    PortScanner &m_scanner;
    Settings *m_settings;
    LaunchAtLoginManager *m_launchAtLogin;
    PortLabelManager *m_labels;
    KilledPortHistory *m_history;
    PanelEvents *m_events;
    PanelSetup m_setup;

    QString m_hoveredPortID;
    bool m_showConfirmDialog = false;
    std::optional<PortInfo> m_processToKill;
    bool m_showSettings = false;
    bool m_showInitialLoader = true;
    QString m_loaderMessage = QStringLiteral("Scanning ports");
    QString m_copyStatusMessage;
    bool m_showWelcomeScreen = false;
    bool m_showTrackingInfo = false;
    std::optional<AppNotification> m_currentNotification;
    bool m_showNotificationOverlay = false;
    bool m_showPortLabelEditOverlay = false;
    std::optional<PortInfo> m_portToEdit;
    bool m_showKillHistory = false;
    bool m_welcomeWasPending = false;
    int m_systemNotificationStatus = -1;
    int m_statusGeneration = 0;
};
