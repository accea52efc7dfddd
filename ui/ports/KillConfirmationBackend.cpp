#include "ui/ports/KillConfirmationBackend.h"

#include "core/Log.h"
#include "scanner/PortStopper.h"

KillConfirmationBackend::KillConfirmationBackend(PortStopper &stopper, QObject *parent)
    : CardBackend(parent)
    , m_stopper(stopper)
{
}

QVariant KillConfirmationBackend::portValue() const
{
    return m_port ? QVariant::fromValue(*m_port) : QVariant();
}

void KillConfirmationBackend::request(const PortInfo &port)
{
    Log::write(QStringLiteral("🚀 Showing kill confirmation for port: %1").arg(port.port));
    m_port = port;
    Q_EMIT portChanged();
    openCard();
}

void KillConfirmationBackend::confirm()
{
    if (!m_port)
        return;
    const qint64 pid = m_port->pid;
    const std::optional<quint64> startTime = m_port->startTime;
    // The card shows its success text as soon as the kill has started; the stopper reports the rest.
    submit([this, pid, startTime]() -> QCoro::Task<bool> {
        m_stopper.killProcess(pid, startTime);
        co_return true;
    });
}

void KillConfirmationBackend::closed()
{
    m_port.reset();
    Q_EMIT portChanged();
}
