#include "app/SingleInstance.h"

#include "core/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLockFile>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A running instance answers at once; a hung one must not keep the second start waiting long.
constexpr int showTimeoutMs = 2000;

// Opens a folder itself, never what a link in its place points to.
int openFolder(const QByteArray &path)
{
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// $XDG_RUNTIME_DIR as the lock's folder: absolute, a folder, ours, and writable by no one else.
bool runtimeFolderIsPrivate(const QString &folder)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return false;
    const int fd = openFolder(QFile::encodeName(folder));
    if (fd < 0)
        return false;
    struct stat info = {};
    const bool isPrivate = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
    ::close(fd);
    return isPrivate;
}

// kestrum-<uid> in `base`, made 0700 where it is missing. One of ours that others could write into is closed
// again, a link or file of ours in its place is replaced; one of anybody else's is refused, never used.
QString ownFolder(const QString &base)
{
    const QString folder = QDir(base).filePath(QStringLiteral("kestrum-%1").arg(::geteuid()));
    const QByteArray path = QFile::encodeName(folder);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return {};
        const int fd = openFolder(path);
        struct stat info = {};
        if (fd < 0) {
            if (::lstat(path.constData(), &info) == 0 && info.st_uid == ::geteuid() && !S_ISDIR(info.st_mode)
                && ::unlink(path.constData()) == 0)
                continue;
            return {};
        }
        bool ours = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
        if (ours && (info.st_mode & 077) != 0)
            ours = ::fchmod(fd, 0700) == 0;
        ::close(fd);
        return ours ? folder : QString();
    }
    return {};
}

} // namespace

SingleInstance::SingleInstance(QDBusConnection connection, QString lockFolder, int nameWaitMs, QObject *parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_lockFolder(std::move(lockFolder))
    , m_nameWaitMs(nameWaitMs)
{
}

SingleInstance::~SingleInstance()
{
    if (m_ownsName) {
        m_connection.unregisterService(QLatin1String(serviceName));
        m_connection.unregisterObject(QLatin1String(objectPath));
    }
}

QString SingleInstance::privateFolder()
{
    return privateFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"), qEnvironmentVariable("TMPDIR"));
}

QString SingleInstance::privateFolder(const QString &runtimeFolder, const QString &temporaryFolder)
{
    if (runtimeFolderIsPrivate(runtimeFolder))
        return QDir::cleanPath(runtimeFolder);
    // Without it (a start outside a login session, su, a container) the lock must still be the same for every
    // start, wherever it is started from, and out of other users' reach.
    const QString folder = ownFolder(QDir::isAbsolutePath(temporaryFolder) ? temporaryFolder : QStringLiteral("/tmp"));
    if (!runtimeFolder.isEmpty())
        Log::write(QStringLiteral("⚠️ XDG_RUNTIME_DIR (%1) is not a private folder of ours: the lock file goes to %2")
                       .arg(runtimeFolder, folder.isEmpty() ? QStringLiteral("none") : folder));
    return folder;
}

bool SingleInstance::claim()
{
    // The lock decides, bus or not: deciding by the bus name alone let a start without a bus run beside one
    // with it, two scanners writing the same files.
    if (QDir::isAbsolutePath(m_lockFolder)) {
        m_lock = std::make_unique<QLockFile>(QDir(m_lockFolder).filePath(QLatin1String(lockFileName)));
        // A lock left by a process that is gone is taken over (QLockFile checks its pid); a live one never is,
        // however old.
        m_lock->setStaleLockTime(0);
        if (!m_lock->tryLock(0)) {
            if (m_lock->error() == QLockFile::LockFailedError) {
                m_lock.reset();
                askHolderToShow(true);
                return false;
            }
            // Better two than none: a runtime folder we cannot write must not keep Kestrum from starting.
            Log::write(QStringLiteral("⚠️ Could not take the lock file in %1: only the session bus keeps a second "
                                      "Kestrum out").arg(m_lockFolder));
            m_lock.reset();
        }
    } else {
        // A relative folder would be wherever Kestrum was started from: a lock there keeps nobody out.
        Log::write(u"⚠️ No private folder for the lock file: only the session bus keeps a second Kestrum out");
    }

    if (!m_connection.isConnected())
        return true;
    // The object before the name: a start that sees the name must find Show behind it.
    m_connection.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportScriptableSlots);
    if (m_connection.registerService(QLatin1String(serviceName))) {
        m_ownsName = true;
        return true;
    }
    m_connection.unregisterObject(QLatin1String(objectPath));
    // The name is held by a Kestrum that took no lock here (an older build, or another runtime folder): that
    // one is running, so this one ends.
    m_lock.reset();
    askHolderToShow(false);
    return false;
}

bool SingleInstance::nameOwned()
{
    QDBusConnectionInterface *bus = m_connection.interface();
    return bus && bus->isServiceRegistered(QLatin1String(serviceName)).value();
}

bool SingleInstance::waitForName()
{
    QDBusServiceWatcher watcher(QLatin1String(serviceName), m_connection, QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    // Asked once the watch is set: a name taken in between is not missed.
    if (nameOwned())
        return true;
    QTimer::singleShot(m_nameWaitMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return nameOwned();
}

void SingleInstance::askHolderToShow(bool holderMayBeStarting)
{
    // Two starts at once: the holder of the lock may still be on its way to the bus; a click must not be lost
    // for that.
    if (!m_connection.isConnected() || (holderMayBeStarting && !waitForName())) {
        Log::write(u"ℹ️ Kestrum is already running");
        return;
    }
    QDBusMessage show = QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                                       QLatin1String(serviceName), QStringLiteral("Show"));
    // Only a running holder is asked; starting another one on demand would be a second Kestrum.
    show.setAutoStartService(false);
    const QDBusMessage reply = m_connection.call(show, QDBus::BlockWithGui, showTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        Log::write(u"ℹ️ Kestrum is already running: asked it to open its panel");
    else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
             || reply.errorName() == QDBusError::errorString(QDBusError::ServiceUnknown))
        // The holder has no bus (or not this one), or left it meanwhile.
        Log::write(u"ℹ️ Kestrum is already running");
    else
        Log::write(QStringLiteral("⚠️ Kestrum is already running but did not answer: %1").arg(reply.errorMessage()));
}

void SingleInstance::Show()
{
    Q_EMIT showRequested();
}
