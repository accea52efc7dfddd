#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class CrashReporter;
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
    [[nodiscard]] QSystemTrayIcon *trayIcon() const { return m_trayIcon.get(); }
    [[nodiscard]] bool hasTray() const { return m_trayIcon != nullptr; }
    [[nodiscard]] QString trayTitle() const { return m_trayTitle; }

    // The icon's click: opens the panel, or closes it when it is open.
    void togglePopover();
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
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    // Follows the tray for the shell's life, where a tray host is required.
    std::unique_ptr<TrayHost> m_trayHost;
    QString m_trayTitle;
    // A click on the icon that took the focus from the open panel must close it, not reopen it.
    QElapsedTimer m_sinceFocusClose;
};
