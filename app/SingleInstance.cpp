#include "app/SingleInstance.h"

#include "core/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDir>
#include <QLockFile>

namespace {

// A running instance answers at once; a hung one must not keep the second start waiting long.
constexpr int showTimeoutMs = 2000;

} // namespace

SingleInstance::SingleInstance(QDBusConnection connection, QString lockFolder, QObject *parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_lockFolder(std::move(lockFolder))
{
}

SingleInstance::~SingleInstance()
{
    if (m_ownsName) {
        m_connection.unregisterObject(QLatin1String(objectPath));
        m_connection.unregisterService(QLatin1String(serviceName));
    }
}

bool SingleInstance::claim()
{
    // The lock decides, bus or not: deciding by the bus name alone let a start without a bus run beside one
    // with it, two scanners writing the same files.
    QDir().mkpath(m_lockFolder);
    m_lock = std::make_unique<QLockFile>(QDir(m_lockFolder).filePath(QLatin1String(lockFileName)));
    // A lock left by a process that is gone is taken over (QLockFile checks its pid); a live one never is,
    // however old.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() == QLockFile::LockFailedError) {
            askHolderToShow();
            return false;
        }
        // Better two than none: a runtime folder we cannot write must not keep Kestrum from starting.
        Log::write(QStringLiteral("⚠️ Could not take the lock file in %1: only the session bus keeps a second "
                                  "Kestrum out").arg(m_lockFolder));
        m_lock.reset();
    }

    if (!m_connection.isConnected())
        return true;
    if (m_connection.registerService(QLatin1String(serviceName))) {
        m_ownsName = true;
        m_connection.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportScriptableSlots);
        return true;
    }
    // The name is held by a Kestrum that took no lock here (an older build, or another runtime folder): that
    // one is running, so this one ends.
    m_lock.reset();
    askHolderToShow();
    return false;
}

void SingleInstance::askHolderToShow()
{
    if (!m_connection.isConnected()) {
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
        // The holder has no bus (or not this one), or has not reached it yet.
        Log::write(u"ℹ️ Kestrum is already running");
    else
        Log::write(QStringLiteral("⚠️ Kestrum is already running but did not answer: %1").arg(reply.errorMessage()));
}

void SingleInstance::Show()
{
    Q_EMIT showRequested();
}
