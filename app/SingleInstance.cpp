#include "app/SingleInstance.h"

#include "core/Log.h"

#include <QDBusConnectionInterface>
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
    if (m_connection.isConnected()) {
        if (m_connection.registerService(QLatin1String(serviceName))) {
            m_ownsName = true;
            m_connection.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportScriptableSlots);
            return true;
        }
        QDBusMessage show = QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                                           QLatin1String(serviceName), QStringLiteral("Show"));
        const QDBusMessage reply = m_connection.call(show, QDBus::BlockWithGui, showTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            Log::write(u"ℹ️ Kestrum is already running: asked it to open its panel");
        else
            Log::write(QStringLiteral("⚠️ Kestrum is already running but did not answer: %1").arg(reply.errorMessage()));
        return false;
    }

    QDir().mkpath(m_lockFolder);
    m_lock = std::make_unique<QLockFile>(QDir(m_lockFolder).filePath(QStringLiteral("kestrum.lock")));
    // A lock left by a process that is gone is taken over; a live one is never.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
    Log::write(u"ℹ️ Kestrum is already running");
    return false;
}

void SingleInstance::Show()
{
    Q_EMIT showRequested();
}
