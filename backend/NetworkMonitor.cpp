#include "backend/NetworkMonitor.h"

#include "core/Log.h"
#include "platform/RouteWatcher.h"

#include <QCoreApplication>

NetworkMonitor::NetworkMonitor(QObject *parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("com.kestrum.networkmonitor"));
    m_watcher = new RouteWatcher;
    m_watcher->moveToThread(&m_thread);
    // The watcher and its socket notifier are deleted on their own thread, as it ends.
    connect(&m_thread, &QThread::finished, m_watcher, &QObject::deleteLater);

    // Updates run on the watcher's thread, so the flag follows the kernel even while this thread is busy.
    connect(m_watcher, &RouteWatcher::checked, this, &NetworkMonitor::update, Qt::DirectConnection);
    connect(
        m_watcher, &RouteWatcher::checkFailed, this,
        [](const QString &reason) {
            Log::write(QStringLiteral("⚠️ [NetworkMonitor] Could not read the routing tables: ") + reason);
        },
        Qt::DirectConnection);
    connect(
        m_watcher, &RouteWatcher::unavailable, this,
        [this](const QString &reason) {
            Log::write(QStringLiteral("⚠️ [NetworkMonitor] Cannot watch network changes (%1); assuming connected")
                           .arg(reason));
            update(true);
        },
        Qt::DirectConnection);

    m_thread.start();
    // Logged before the first check is queued, so this line always comes first.
    Log::write(u"🌐 [NetworkMonitor] Started monitoring network connectivity");
    QMetaObject::invokeMethod(m_watcher, &RouteWatcher::start, Qt::QueuedConnection);
}

NetworkMonitor::~NetworkMonitor()
{
    stop();
}

void NetworkMonitor::refresh()
{
    // Once stopped, the watcher is gone and the last answer stands.
    if (!m_watcher)
        return;
    RouteWatcher *watcher = m_watcher;
    QMetaObject::invokeMethod(
        watcher,
        [this, watcher] {
            watcher->check();
            const bool connected = isConnected();
            QMetaObject::invokeMethod(this, [this, connected] { Q_EMIT refreshed(connected); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void NetworkMonitor::update(bool connected)
{
    if (connected != m_connected.load()) {
        Log::write(QStringLiteral("🌐 [NetworkMonitor] Network status changed: ")
                   + (connected ? QStringLiteral("Connected") : QStringLiteral("Disconnected")));
        // The signal is emitted on this object's own thread, where its receivers expect it.
        QMetaObject::invokeMethod(this, [this, connected] { Q_EMIT connectedChanged(connected); },
                                  Qt::QueuedConnection);
    }
    m_connected.store(connected);
}

void NetworkMonitor::stop()
{
    m_thread.quit();
    m_thread.wait();
    m_watcher = nullptr; // deleted as its thread finished
}
