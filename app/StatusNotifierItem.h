#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

#include <memory>
#include <optional>

class QDBusServiceWatcher;

// The tray icon as a StatusNotifierItem of our own, with its menu exported over com.canonical.dbusmenu.
// Qt's own item drops the click position the tray sends with Activate and cannot tell its menu's "opened"
// from the host's early AboutToShow; both matter here: the position places the panel where the window system
// lets it place itself, and GNOME's tray extension opens the menu on a click once the item has answered Activate.
class StatusNotifierItem : public QObject
{
    Q_OBJECT

public:
    struct MenuEntry
    {
        // Above 0: the root of the menu is 0.
        int id = 0;
        QString label;
        bool separator = false;
    };

    static constexpr const char *itemPath = "/StatusNotifierItem";
    static constexpr const char *menuPath = "/MenuBar";

    // Exports the item under a name of its own on `bus` and registers it with the desktop's watcher, again
    // whenever a new watcher takes over.
    StatusNotifierItem(QDBusConnection bus, const QString &id, const QString &title, const QIcon &icon,
                       QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    [[nodiscard]] QString serviceName() const { return m_serviceName; }
    [[nodiscard]] QIcon icon() const { return m_icon; }
    [[nodiscard]] QString title() const { return m_title; }
    [[nodiscard]] QString toolTip() const { return m_toolTip; }
    [[nodiscard]] const QList<MenuEntry> &menu() const { return m_menu; }

    void setToolTip(const QString &text);
    void setMenu(QList<MenuEntry> entries);

Q_SIGNALS:
    // The tray's click, at the position it gave; none when it gave (0, 0), which hosts send when they know none.
    void activated(std::optional<QPoint> at);
    // The middle click.
    void secondaryActivated(std::optional<QPoint> at);
    void menuEntryTriggered(int id);
    // A Wayland activation token for the next window the click brings up.
    void activationTokenProvided(const QString &token);
    // The watcher refused or did not answer the registration.
    void registrationFailed(const QString &reason);

private:
    friend class StatusNotifierItemAdaptor;
    friend class DBusMenuAdaptor;

    void registerWithWatcher();

    QDBusConnection m_bus;
    QString m_serviceName;
    QString m_id;
    QString m_title;
    QIcon m_icon;
    QString m_toolTip;
    QList<MenuEntry> m_menu;
    uint m_menuRevision = 1;
    std::unique_ptr<QDBusServiceWatcher> m_watcherWatcher;
};
