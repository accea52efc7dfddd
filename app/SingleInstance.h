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
    // Two starts at once: how long the later one waits for the holder of the lock to reach the bus.
    static constexpr int defaultNameWaitMs = 3000;

    // `lockFolder` holds the lock file: an absolute folder only this user can write (privateFolder()). Without
    // one only the bus keeps a second start out.
    SingleInstance(QDBusConnection connection, QString lockFolder, int nameWaitMs = defaultNameWaitMs,
                   QObject *parent = nullptr);
    ~SingleInstance() override;

    // A folder for the lock that no one else can write into, so that every start of this user's session finds
    // the same lock and nobody else's: $XDG_RUNTIME_DIR where it is such a folder, otherwise kestrum-<uid> in the
    // temporary folder ($TMPDIR where it is absolute, else /tmp), made for it or put right. Empty when neither
    // can be had.
    [[nodiscard]] static QString privateFolder();
    [[nodiscard]] static QString privateFolder(const QString &runtimeFolder, const QString &temporaryFolder);

    // True when this is the only instance; otherwise the running one has been asked to open its panel where
    // the bus reaches it.
    [[nodiscard]] bool claim();

public Q_SLOTS:
    // Called over the bus by a later start.
    Q_SCRIPTABLE void Show();

Q_SIGNALS:
    void showRequested();

private:
    // `holderMayBeStarting`: the lock is held, and its holder may not have reached the bus yet.
    void askHolderToShow(bool holderMayBeStarting);
    [[nodiscard]] bool nameOwned();
    [[nodiscard]] bool waitForName();

    QDBusConnection m_connection;
    QString m_lockFolder;
    int m_nameWaitMs;
    std::unique_ptr<QLockFile> m_lock;
    bool m_ownsName = false;
};
