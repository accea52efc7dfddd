#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QPoint>

#include <memory>
#include <optional>

class CrashReporter;
class QMenu;
class StatusNotifierItem;
class PanelController;
class PanelView;
class QQuickWindow;
class QSystemTrayIcon;
class TrayHost;
class UsageReporter;

// How the shell is set up; tests point the artwork elsewhere.
struct TrayShellSetup
{
    QString trayArtwork = QStringLiteral(":/kestrum/Trayicon.svg");
    CrashReporter *crashReporter = nullptr;
    // Off: no tray icon even where a tray exists, so the panel opens as a window.
    bool useTray = true;
    // Off: the icon is made even when no tray host runs (for tests without a desktop).
    bool requireTrayHost = true;
    // Where a StatusNotifierItem tray is looked for; unset, the session bus.
    std::optional<QDBusConnection> trayBus;
};

// The tray icon and the panel window it opens: the panel drops from the icon and closes when it loses focus.
// Without a tray the panel is an ordinary window, so the app is never out of reach; a tray that comes later
// takes the panel in, and a tray that goes gives it back as a window.
class TrayShell : public QObject
{
    Q_OBJECT

public:
    TrayShell(PanelController &controller, UsageReporter &usage, TrayShellSetup setup = {},
              QObject *parent = nullptr);
    ~TrayShell() override;

    // Builds the panel window, then puts the icon into the tray.
    void launch();

    [[nodiscard]] bool isPanelShown() const;
    [[nodiscard]] QQuickWindow *panelWindow() const { return m_window.get(); }
    [[nodiscard]] bool hasTray() const { return m_trayIcon != nullptr || m_busItem != nullptr; }
    // The icon shown in the tray, whichever kind holds it.
    [[nodiscard]] QIcon trayIconImage() const;
    // The icon as a StatusNotifierItem, where a bus tray holds it.
    [[nodiscard]] StatusNotifierItem *statusNotifierItem() const { return m_busItem.get(); }
    [[nodiscard]] QString trayTitle() const { return m_trayTitle; }

    // The icon's click: opens the panel, or closes it when it is open. `at` is where the tray says it was.
    void togglePopover(std::optional<QPoint> at = std::nullopt);
    // Shows the panel at the icon, takes the keyboard, tells usage tracking and the controller of the opening;
    // an open panel is only brought forward.
    void openPanel();
    void closePanel();

Q_SIGNALS:
    void panelShown();
    void panelHidden();

private:
    void buildPanel();
    void setUpTrayIcon();
    void trayMenuChosen(int entry);
    void toggleAfterHostMenu();
    void showAsWindow(const QString &why);
    void moveIntoTray();
    void moveOutOfTray();
    void placePanel();
    void reanchorPopover();
    bool eventFilter(QObject *watched, QEvent *event) override;

    PanelController &m_controller;
    UsageReporter &m_usage;
    TrayShellSetup m_setup;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<PanelView> m_view;
    // An X tray's icon, through Qt; its right-click menu.
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    std::unique_ptr<QMenu> m_trayMenu;
    // The icon in a StatusNotifierItem host's tray.
    std::unique_ptr<StatusNotifierItem> m_busItem;
    // Where the last click on the icon was, as its tray told.
    std::optional<QPoint> m_lastClick;
    // Lets the next panel take the focus on Wayland, given with a click by the tray.
    QString m_activationToken;
    bool m_toldCompositorPlaces = false;
    // A click GNOME's tray extension turned into its menu, to be answered once the menu has gone.
    bool m_toggleWhenMenuCloses = false;
    // Follows the tray for the shell's life, where a tray host is required.
    std::unique_ptr<TrayHost> m_trayHost;
    QString m_trayTitle;
    // A click on the icon that took the focus from the open panel must close it, not reopen it.
    QElapsedTimer m_sinceFocusClose;
};
