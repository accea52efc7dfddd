#pragma once

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QObject>

#include <memory>

class QDBusServiceWatcher;

// Whether the desktop has a system tray, and word when one appears or goes: a StatusNotifierItem host behind
// org.kde.StatusNotifierWatcher on the session bus, or an X tray manager owning _NET_SYSTEM_TRAY_S<screen>.
// A tray often comes after the app (GNOME's tray extension registers about two seconds after login), and may go
// while it runs: the tray's process or the shell extension restarts, the watcher loses its owner.
//
// Qt is not asked: Qt 6.4 keeps its first answer about the bus tray for the life of the process, so asking
// it before the tray is there makes it say no for good.
class TrayHost : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    static constexpr const char *watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char *watcherPath = "/StatusNotifierWatcher";

    explicit TrayHost(QDBusConnection bus, QObject *parent = nullptr);
    ~TrayHost() override;

    // Starts following the tray: `appeared` when there is one after there was none, `disappeared` when the last
    // one has gone.
    void watch();
    // Asks the bus and the X server now, waiting for their answers: for the launch, which must not first show
    // a window and then take it away. What the signals then tell is measured from this answer.
    [[nodiscard]] bool isPresent();
    // Whether the tray last seen is a StatusNotifierItem host, which then takes the icon before an X tray does.
    [[nodiscard]] bool isBusTray() const { return m_busTray; }

    // Whether windows are composited, so a transparent corner shows what is behind it: always on Wayland; on X
    // while a compositing manager holds its selection.
    [[nodiscard]] static bool desktopComposites();

Q_SIGNALS:
    void appeared();
    void disappeared();

private Q_SLOTS:
    void askBus();

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    // The X tray manager's window, 0 when there is none; its end is listened for.
    quint32 followXTray();
    void lookAtXTray();
    void setBusTray(bool present);
    void tell();
    void stop();

    QDBusConnection m_bus;
    std::unique_ptr<QDBusServiceWatcher> m_serviceWatcher;
    bool m_listensForHost = false;
    bool m_filtersX = false;
    bool m_busTray = false;
    bool m_xTray = false;
    bool m_present = false;
    // Bumped by each question to the bus and when the watcher goes: an answer to an older question is stale.
    quint64 m_busQuestion = 0;
    // X atoms, 0 where there is no X display.
    quint32 m_managerAtom = 0;
    quint32 m_selectionAtom = 0;
    quint32 m_xTrayWindow = 0;
};
