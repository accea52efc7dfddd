#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

class QLockFile;

// One Kestrum per session, with or without a session bus: the first start takes a lock file and holds it for
// life; a later start finds it held and ends. The bus only carries the later start's wish to see the panel:
// the holder owns a well-known name there (never queued for it) and answers Show.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kestrum.Kestrum")

public:
    static constexpr const char *serviceName = "org.kestrum.Kestrum";
    static constexpr const char *objectPath = "/org/kestrum/Kestrum";
    static constexpr const char *lockFileName = "kestrum.lock";

    // `lockFolder` holds the lock file (the session's runtime folder).
    SingleInstance(QDBusConnection connection, QString lockFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this is the only instance; otherwise the running one has been asked to open its panel where
    // the bus reaches it.
    [[nodiscard]] bool claim();

public Q_SLOTS:
    // Called over the bus by a later start.
    Q_SCRIPTABLE void Show();

Q_SIGNALS:
    void showRequested();

private:
    void askHolderToShow();

    QDBusConnection m_connection;
    QString m_lockFolder;
    std::unique_ptr<QLockFile> m_lock;
    bool m_ownsName = false;
};
