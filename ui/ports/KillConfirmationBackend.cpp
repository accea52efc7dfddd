/*
 * Backs the kill confirmation card. requestAll records the port, any shared holders and the port's
 * owner, and finds whether it belongs to someone else; confirm submits the stop through
 * CardBackend, and a failed outcome fills the failure texts through showFailure. The text getters
 * read the owner's kind, and closed forgets the port and holders.
 */
#include "ui/ports/KillConfirmationBackend.h"

#include "core/Log.h"
#include "scanner/PortListModel.h"
#include "scanner/PortStopper.h"

#include <QPointer>

KillConfirmationBackend::KillConfirmationBackend(PortStopper &stopper, const PortListModel &ports, QObject *parent)
    : CardBackend(parent)
    , m_stopper(stopper)
    , m_ports(ports)
{
}

QVariant KillConfirmationBackend::portValue() const
{
    // Empty while no port is asked about, as after the card closes.
    return m_port ? QVariant::fromValue(*m_port) : QVariant();
}

void KillConfirmationBackend::request(const PortInfo &port)
{
    requestAll(port, {});
}

void KillConfirmationBackend::requestAll(const PortInfo &port, const QList<PortInfo> &holders)
{
    Log::write(QStringLiteral("🚀 Showing kill confirmation for port: %1").arg(port.port));
    m_port = port;
    m_asked = port;
    // A single holder is kept as none, so confirm stops just the port.
    m_holders = holders.size() > 1 ? holders : QList<PortInfo>{};
    m_owner = m_ports.owner(port);
    // A refusal here means the port belongs to someone else: its owner blocks confirm, and its
    // copy command is offered instead.
    const std::optional<StopOutcome> refusal = PortStopper::foreignRefusal(port, m_owner);
    m_belongsTo = refusal ? refusal->owner : QString();
    Q_EMIT portChanged();
    // A failure from an earlier request is cleared before the card reopens.
    m_failure.clear();
    m_failureReason.clear();
    m_copyCommand = refusal ? refusal->copyCommand : QString();
    Q_EMIT failureChanged();
    openCard();
}

void KillConfirmationBackend::confirm()
{
    // No port, a failure already shown, or a foreign owner: confirm does nothing.
    if (!m_port || !m_failure.isEmpty() || !m_belongsTo.isEmpty())
        return;
    // Copied so the action stops what was asked even if the members change while it awaits.
    const PortInfo port = *m_port;
    const QList<PortInfo> holders = m_holders;
    // The success text waits for the process to end; a stop that fails leaves the card open with the reason.
    submit([this, port, holders]() -> QCoro::Task<bool> {
        QPointer<KillConfirmationBackend> self(this);
        // Apart: GCC mishandles a co_await in each branch of a conditional expression.
        StopOutcome outcome;
        if (holders.isEmpty())
            outcome = co_await m_stopper.stopPort(port);
        else
            outcome = co_await m_stopper.stopAll(port, holders);
        // The failure is shown only while the backend exists; the outcome is returned either way.
        if (self && outcome.failed())
            showFailure(outcome);
        co_return !outcome.failed();
    });
}

QString KillConfirmationBackend::ownerKind() const
{
    return ownerKindName(m_owner.stopKind());
}

QString KillConfirmationBackend::holdersText() const
{
    return processCount() > 1 ? QStringLiteral("All %1 processes sharing its socket").arg(processCount()) : QString();
}

QString KillConfirmationBackend::ownerQuestion() const
{
    const PortOwner::Kind kind = m_owner.stopKind();
    if (kind == PortOwner::Kind::Process)
        return {};
    return QStringLiteral("Stop %1 %2?").arg(ownerKindName(kind), m_owner.name);
}

QString KillConfirmationBackend::ownerDetails() const
{
    const QString port = QString::number(m_asked.port);
    switch (m_owner.stopKind()) {
    case PortOwner::Kind::Container:
        // A container with image web on port 8080 reads "web · published at 8080"; with no image,
        // only "published at 8080".
        return (m_owner.image.isEmpty() ? QString() : m_owner.image + QStringLiteral(" · "))
               + QStringLiteral("published at ") + port;
    case PortOwner::Kind::Service:
        return QStringLiteral("Listening at %1. Stopping the unit keeps its restart policy from starting it again.")
            .arg(port);
    case PortOwner::Kind::Socket:
        return QStringLiteral("systemd listens at %1 for it; its service stops too.").arg(port);
    case PortOwner::Kind::Process:
        break;
    }
    return {};
}

QString KillConfirmationBackend::successText() const
{
    switch (m_owner.stopKind()) {
    case PortOwner::Kind::Container:
        return QStringLiteral("Container %1 is stopped").arg(m_owner.name);
    case PortOwner::Kind::Service:
    case PortOwner::Kind::Socket:
        return QStringLiteral("%1 is stopped").arg(m_owner.name);
    case PortOwner::Kind::Process:
        break;
    }
    // For plain processes: with three processes it reads "All 3 processes of", the shown command,
    // then "are Killed".
    return processCount() > 1
               ? QStringLiteral("All %1 processes of %2 are Killed").arg(QString::number(processCount()), shownCommand())
               : QStringLiteral("Process %1 is Killed").arg(shownCommand());
}

void KillConfirmationBackend::showFailure(const StopOutcome &outcome)
{
    // The process that failed, which for a group need not be the row's own.
    const auto named = std::find_if(m_holders.cbegin(), m_holders.cend(),
                                    [&](const PortInfo &holder) { return holder.pid == outcome.pid; });
    // Falls back to the row's command when no holder has the failing pid, and to an empty command
    // with no port.
    const QString command = PortInfo::shownCommand(
        named != m_holders.cend() ? named->command : (m_port ? m_port->command : QString()));
    const QString kind = ownerKind();
    // The wording turns on the kind's name: containers and other owners by name, processes by
    // command and PID, or "PID hidden" when no PID came back but the row has a user.
    if (kind == u"container")
        m_failure = QStringLiteral("Could not stop container %1").arg(m_owner.name);
    else if (kind != u"process")
        m_failure = QStringLiteral("Could not stop %1").arg(m_owner.name);
    else if (outcome.pid <= 0 && m_port && !m_port->user.isEmpty())
        m_failure = QStringLiteral("Could not stop %1 (PID hidden)").arg(command);
    else
        m_failure = QStringLiteral("Could not stop %1 (PID %2)").arg(command, QString::number(outcome.pid));
    switch (outcome.result) {
    case StopOutcome::Result::Refused:
        // A refusal that names an owner says whose it is; otherwise its own reason is shown.
        m_failureReason = outcome.owner.isEmpty() ? outcome.reason : QStringLiteral("It belongs to %1").arg(outcome.owner);
        break;
    case StopOutcome::Result::StillRunning:
        m_failureReason = QStringLiteral("It is still running");
        break;
    case StopOutcome::Result::Failed:
    case StopOutcome::Result::NotAllowed:
        m_failureReason = outcome.reason;
        break;
    default:
        m_failureReason.clear();
        break;
    }
    // The outcome's copy command replaces the one set at request, even when empty.
    m_copyCommand = outcome.copyCommand;
    Q_EMIT failureChanged();
}

void KillConfirmationBackend::copyStopCommand()
{
    if (!m_copyCommand.isEmpty())
        Q_EMIT copyRequested(m_copyCommand);
}

void KillConfirmationBackend::closed()
{
    // m_asked and the owner are kept, so texts that read them still show the last port.
    m_port.reset();
    m_holders.clear();
    Q_EMIT portChanged();
}
