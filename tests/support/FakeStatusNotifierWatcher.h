#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

// The desktop's StatusNotifierItem watcher as far as Qt's tray and Kestrum ask it: it takes registrations
// and says whether a tray (the host) runs. Exported on a bus of the test's own.
class FakeStatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit FakeStatusNotifierWatcher(bool hostRegistered)
        : m_hostRegistered(hostRegistered)
    {
    }

    // Takes the watcher's name on `connection`; false when it could not.
    bool publish(QDBusConnection connection)
    {
        return connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties
                                             | QDBusConnection::ExportAllSignals)
               && connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }

    void registerHost()
    {
        m_hostRegistered = true;
        Q_EMIT StatusNotifierHostRegistered();
    }

    // As GNOME's extension does when it drops an item it had.
    void dropItem(const QString &service)
    {
        m_items.removeAll(service);
        Q_EMIT StatusNotifierItemUnregistered(service);
    }

    [[nodiscard]] bool isHostRegistered() const { return m_hostRegistered; }
    [[nodiscard]] QStringList registeredItems() const { return m_items; }
    [[nodiscard]] int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        m_items.append(service);
        Q_EMIT StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString &) { registerHost(); }

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    bool m_hostRegistered = false;
    QStringList m_items;
};
