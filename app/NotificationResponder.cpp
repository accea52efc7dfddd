/*
 * Turns an answer to a notification into a panel view or a stop. respond() reads the pid and port
 * from the payload, ignores the answer when either is missing, and defers the work to the event
 * loop. For a kill, kill() looks the port up in the listed ports and drops the match if the start
 * time shows the pid now belongs to another process. It then stops the process by pid, passes
 * another user's listener to the confirm callback, or starts a stop of the listed port.
 */
#include "app/NotificationResponder.h"

#include "core/Log.h"
#include "core/NotificationCenter.h"
#include "scanner/PortListModel.h"
#include "scanner/PortStopper.h"

#include <QPointer>
#include <QTimer>

namespace {

// Only integer-typed variants count, so a pid sent as a string or a double is treated as missing;
// unsigned 64-bit values are read through toLongLong.
std::optional<qint64> integerOf(const QVariantMap &payload, const QString &key)
{
    const QVariant value = payload.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

} // namespace

NotificationResponder::NotificationResponder(NotificationCenter &center, const PortListModel &ports,
                                             PortStopper &stopper,
                                             std::function<void(qint64 pid, qint64 port)> highlightPort,
                                             QObject *parent)
    : QObject(parent)
    , m_ports(ports)
    , m_stopper(stopper)
    , m_highlightPort(std::move(highlightPort))
{
    connect(&center, &NotificationCenter::responseReceived, this, &NotificationResponder::respond);
}

void NotificationResponder::respond(const QString &action, const QVariantMap &payload)
{
    const std::optional<qint64> pid = integerOf(payload, QStringLiteral("pid"));
    const std::optional<qint64> port = integerOf(payload, QStringLiteral("port"));
    if (!pid || !port)
        return;

    if (action == QStringLiteral("VIEW_ACTION")) {
        // Runs on a later event-loop pass, not inside the notification center's signal.
        QTimer::singleShot(0, this, [this, pid, port] {
            if (m_showPanel)
                m_showPanel();
            if (m_highlightPort)
                m_highlightPort(*pid, *port);
        });
    } else if (action == QStringLiteral("KILL_ACTION")) {
        // No confirmation: the user chose "Kill" on the notification itself.
        const QVariant started = payload.value(QStringLiteral("startTime"));
        const std::optional<quint64> startTime =
            started.typeId() == QMetaType::ULongLong ? std::optional(started.toULongLong()) : std::nullopt;
        // A missing socket becomes 0.
        const quint64 socket = integerOf(payload, QStringLiteral("socket")).value_or(0);
        // The guarded pointer lets the deferred kill see a stopper that was destroyed before it
        // ran.
        QPointer<PortStopper> stopper(&m_stopper);
        QTimer::singleShot(0, this, [this, stopper, pid = *pid, port = *port, socket, startTime] {
            if (stopper)
                kill(*stopper, pid, port, socket, startTime);
        });
    }
}

void NotificationResponder::kill(PortStopper &stopper, qint64 pid, qint64 port, quint64 socket,
                                 std::optional<quint64> startTime)
{
    // The socket is part of the key only when the pid is not positive: pid 1234 looks up {1234,
    // port, 0}, while pid 0 looks up {0, port, socket}.
    std::optional<PortInfo> listed = m_ports.find(PortIdentity{pid, port, pid > 0 ? 0 : socket});
    // The pid went to another process since the notification: that one is not what the user chose.
    if (listed && startTime && listed->startTime && listed->startTime != startTime)
        listed.reset();
    if (!listed) {
        if (pid > 0) {
            // Gone from the list, or never in it: the process as notified, which the start time still guards.
            stopper.killProcess(pid, startTime);
        } else {
            Log::write(QStringLiteral("⚠️ Port %1 no longer has that listener — nothing was stopped").arg(port));
        }
        return;
    }
    // Another user's listener: one click on a notification never stops it.
    if (!listed->user.isEmpty()) {
        if (m_confirmStop)
            m_confirmStop(*listed);
        return;
    }
    // startStop takes the PortInfo by value, so the coroutine keeps its own copy across its
    // suspension.
    startStop(stopper, *listed);
}

QCoro::Task<> NotificationResponder::startStop(PortStopper &stopper, PortInfo port)
{
    co_await stopper.stopPort(std::move(port));
}
