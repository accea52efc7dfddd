#pragma once

#include "backend/AppNotification.h"
#include "ui/announcements/AnnouncementBackend.h"
#include "ui/settings/SettingsBackend.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class ClearHistoryBackend;
class DesktopApplications;
class CopyNoticeBackend;
class KillConfirmationBackend;
class KilledPortHistory;
class LabelEditorBackend;
class LaunchAtLoginManager;
class NotificationCenter;
class PortLabelManager;
class PortNotifier;
class PortScanner;
class PortOpener;
class PortStopper;
class PortsBackend;
class Settings;
class WatchedPorts;
class StartupBackend;

// The stores and services the panel stands on: the app's own, or a test's or the gallery's throwaway set.
struct PanelParts
{
    PortScanner &scanner;
    PortStopper &stopper;
    PortOpener &opener;
    PortNotifier &notifier;
    Settings &settings;
    LaunchAtLoginManager &launchAtLogin;
    PortLabelManager &labels;
    WatchedPorts &watchedPorts;
    KilledPortHistory &history;
    NotificationCenter &notifications;
    // Whose icon a listed process shows.
    const DesktopApplications &applications;
};

// Everything the panel stands on, made by the composition root (or a test) and passed in.
struct PanelServices : PanelParts
{
    // The stored settings applied to the scanner and its notifier; first thing each time the panel appears.
    std::function<void()> applySettings;
    // The next announcement to show, or none.
    std::function<QCoro::Task<std::optional<AppNotification>>()> fetchNextNotification;
    AnnouncementActions announcementActions;
    SettingsActions settingsActions;
};

// The panel: which page is shown, the backends of its screens, the order its overlays stack in, and what
// happens each time it is shown.
class PanelController : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("ui/history/ClearHistoryBackend.h")
    Q_MOC_INCLUDE("ui/onboarding/StartupBackend.h")
    Q_MOC_INCLUDE("ui/ports/CopyNoticeBackend.h")
    Q_MOC_INCLUDE("ui/ports/KillConfirmationBackend.h")
    Q_MOC_INCLUDE("ui/ports/LabelEditorBackend.h")
    Q_MOC_INCLUDE("ui/ports/PortsBackend.h")
    QML_ELEMENT
    QML_UNCREATABLE("The shell creates the one panel")
    // Pages and layers share names: QML spells them in full, PanelController.Page.KillHistory.
    Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

    Q_PROPERTY(KilledPortHistory *history READ history CONSTANT)
    Q_PROPERTY(Page page READ page WRITE setPage NOTIFY pageChanged)
    // Whether a page or card covers the column: nothing in it then takes the pointer, the keyboard or the focus.
    Q_PROPERTY(bool columnCovered READ columnCovered NOTIFY columnCoveredChanged)
    // The layer of the topmost open card, undefined while none is open.
    Q_PROPERTY(QVariant topmostCard READ topmostCardValue NOTIFY topmostCardChanged)
    // The layers on screen (or fading in), back to front.
    Q_PROPERTY(QVariantList shownLayers READ shownLayers NOTIFY shownLayersChanged)

    Q_PROPERTY(KillConfirmationBackend *killConfirmation READ killConfirmation CONSTANT)
    Q_PROPERTY(ClearHistoryBackend *clearHistory READ clearHistory CONSTANT)
    Q_PROPERTY(AnnouncementBackend *announcement READ announcement CONSTANT)
    Q_PROPERTY(LabelEditorBackend *labelEditor READ labelEditor CONSTANT)
    Q_PROPERTY(SettingsBackend *settingsPage READ settingsPage CONSTANT)
    Q_PROPERTY(StartupBackend *startup READ startup CONSTANT)
    Q_PROPERTY(CopyNoticeBackend *copyNotice READ copyNotice CONSTANT)
    Q_PROPERTY(PortsBackend *ports READ ports CONSTANT)

public:
    // The port list is the resting page; settings replaces it in the column; the other two cover the column.
    enum class Page { Ports, Settings, KillHistory, TrackingInfo };
    Q_ENUM(Page)

    // The overlays back to front: each is drawn above the ones before it.
    enum class Layer {
        Announcement = 1,
        Loader,
        CopyNotice,
        Welcome,
        KillConfirmation,
        TrackingInfo,
        KillHistory,
        ClearHistoryConfirmation,
        LabelEditor,
    };
    Q_ENUM(Layer)

    explicit PanelController(PanelServices services, QObject *parent = nullptr);
    ~PanelController() override;

    [[nodiscard]] PortStopper *stopper() const { return &m_services.stopper; }
    [[nodiscard]] KilledPortHistory *history() const { return &m_services.history; }
    [[nodiscard]] const DesktopApplications &applications() const { return m_services.applications; }

    [[nodiscard]] Page page() const { return m_page; }
    void setPage(Page page);
    // Whether the layer is on screen (or fading in).
    [[nodiscard]] bool isShown(Layer layer) const;
    [[nodiscard]] bool columnCovered() const { return m_columnCovered; }
    [[nodiscard]] std::optional<Layer> topmostCard() const { return m_topmostCard; }
    [[nodiscard]] QVariant topmostCardValue() const;
    [[nodiscard]] QVariantList shownLayers() const { return m_shownLayers; }

    [[nodiscard]] KillConfirmationBackend *killConfirmation() const { return m_killConfirmation.get(); }
    [[nodiscard]] ClearHistoryBackend *clearHistory() const { return m_clearHistory.get(); }
    [[nodiscard]] AnnouncementBackend *announcement() const { return m_announcement.get(); }
    [[nodiscard]] LabelEditorBackend *labelEditor() const { return m_labelEditor.get(); }
    [[nodiscard]] SettingsBackend *settingsPage() const { return m_settingsPage.get(); }
    [[nodiscard]] StartupBackend *startup() const { return m_startup.get(); }
    [[nodiscard]] CopyNoticeBackend *copyNotice() const { return m_copyNotice.get(); }
    [[nodiscard]] PortsBackend *ports() const { return m_ports.get(); }

    // The shell has shown the panel: settings to the scanner, then the welcome screen or the loader, and the
    // next announcement is looked up.
    Q_INVOKABLE void panelShown();
    // Escape with no card open: the shell hides the panel.
    Q_INVOKABLE void requestClose() { Q_EMIT closeRequested(); }
    // Escape: closes the topmost card that may be closed; with none open, and no announcement that stays,
    // asks the shell to hide the panel.
    Q_INVOKABLE void closeTopmost();

Q_SIGNALS:
    void pageChanged();
    void columnCoveredChanged();
    void topmostCardChanged();
    void shownLayersChanged();
    // The announcement check after an opening has ended.
    void announcementCheckFinished();
    // The panel is shown; its list takes the keyboard.
    void shown();
    void closeRequested();
    // Something changed where the panel should sit (a confirmed kill): the shell places it again.
    void reanchorRequested();

private:
    QCoro::Task<> runAnnouncementCheck();
    // Each layer's state from the backends and the page; the properties that changed say so.
    void updateLayers();

    PanelServices m_services;
    Page m_page = Page::Ports;
    std::unique_ptr<KillConfirmationBackend> m_killConfirmation;
    std::unique_ptr<ClearHistoryBackend> m_clearHistory;
    std::unique_ptr<AnnouncementBackend> m_announcement;
    std::unique_ptr<LabelEditorBackend> m_labelEditor;
    std::unique_ptr<SettingsBackend> m_settingsPage;
    std::unique_ptr<StartupBackend> m_startup;
    std::unique_ptr<CopyNoticeBackend> m_copyNotice;
    std::unique_ptr<PortsBackend> m_ports;
    // Whether the panel has a card for the announcement's type, as of its last change: an announcement
    // opening covers the column once it is known, not before.
    bool m_announcementHasCard = false;
    bool m_columnCovered = false;
    std::optional<Layer> m_topmostCard;
    QVariantList m_shownLayers;
};
