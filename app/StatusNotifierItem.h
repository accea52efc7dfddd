#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QElapsedTimer>
#include <QHash>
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
    // whenever a new watcher takes over or the watcher drops the item while it lives.
    StatusNotifierItem(QDBusConnection bus, const QString &id, const QString &title, const QIcon &icon,
                       QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    [[nodiscard]] QIcon icon() const { return m_icon; }

    void setMenu(QList<MenuEntry> entries);
    // Closes the tray's open menu of the item, where the tray hides the menus of items that go passive (GNOME's
    // extension does): the item goes passive for a moment, then comes back.
    void withdrawHostMenu();

Q_SIGNALS:
    // The tray's click, at the position it gave; none when it gave (0, 0), which hosts send when they know none.
    void activated(std::optional<QPoint> at);
    // The middle click.
    void secondaryActivated(std::optional<QPoint> at);
    void menuEntryTriggered(int id);
    // The tray dropped the item's menu, and took it away. `onClick` when the tray is GNOME Shell, whose tray
    // extension opens the menu on a plain click once the item has answered Activate, not only on a right click.
    void hostMenuOpened(bool onClick);
    void hostMenuClosed();
    // A Wayland activation token for the next window the click brings up.
    void activationTokenProvided(const QString &token);

private Q_SLOTS:
    void dropped(const QString &item);

private:
    friend class StatusNotifierItemAdaptor;
    friend class DBusMenuAdaptor;

    void registerWithWatcher();
    void setStatus(const QString &status);
    [[nodiscard]] bool isGnomeShell(const QString &connection);

    QDBusConnection m_bus;
    QString m_serviceName;
    QString m_id;
    QString m_title;
    QIcon m_icon;
    QList<MenuEntry> m_menu;
    QString m_status = QStringLiteral("Active");
    // Which of the tray's connections are GNOME Shell's, asked once each.
    QHash<QString, bool> m_shellConnections;
    uint m_menuRevision = 1;
    QElapsedTimer m_age;
    std::unique_ptr<QDBusServiceWatcher> m_watcherWatcher;
    bool m_listensForDrops = false;
    // Registrations made again after a drop, within the last minute: a watcher that keeps dropping the item is
    // not fed a loop.
    QList<qint64> m_reregistrations;
};
