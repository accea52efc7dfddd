#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

class QLockFile;

// One Kestrum per session: the first start owns a well-known name on the session bus (never queued for it);
// a later start asks that one to open its panel and ends. Without a session bus, a lock file stands in, and a
// later start can only end.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kestrum.Kestrum")

public:
    static constexpr const char *serviceName = "org.kestrum.Kestrum";
    static constexpr const char *objectPath = "/org/kestrum/Kestrum";

    // `lockFolder` holds the lock file when the bus cannot be reached.
    SingleInstance(QDBusConnection connection, QString lockFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this is the only instance; otherwise the running one has been asked to open its panel.
    [[nodiscard]] bool claim();

public Q_SLOTS:
    // Called over the bus by a later start.
    Q_SCRIPTABLE void Show();

Q_SIGNALS:
    void showRequested();

private:
    QDBusConnection m_connection;
    QString m_lockFolder;
    std::unique_ptr<QLockFile> m_lock;
    bool m_ownsName = false;
};
