// Stopping what holds a port: its process, or the container or unit behind it.
#include "scanner/PortStopper.h"

#include "core/Log.h"
#include "core/Sleep.h"
#include "platform/ProcessHandle.h"
#include "platform/ProcessTable.h"
#include "platform/SockDiag.h"
#include "scanner/PortListModel.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cerrno>
#include <cstring>

#include <algorithm>

namespace {

constexpr std::chrono::milliseconds forcePoll{100};

// What the user may run to stop another user's listener: by pid, or when /proc hides it by the port.
QString killCommand(qint64 pid, qint64 port)
{
    if (pid > 0)
        return QStringLiteral("sudo kill %1").arg(pid);
    return QStringLiteral("sudo kill $(sudo lsof -t -iTCP:%1 -sTCP:LISTEN)").arg(port);
}

// "SIGTERM", or the number where the C library has no name for it.
QString signalName(int signal)
{
    const char *name = ::sigabbrev_np(signal);
    return name ? QStringLiteral("SIG") + QString::fromLatin1(name) : QString::number(signal);
}

StopOutcome logRefusal(StopOutcome refusal)
{
    Log::write(QStringLiteral("❌ Could not stop PID %1: it belongs to %2").arg(QString::number(refusal.pid), refusal.owner));
    return refusal;
}

// The kernel refused the signal: the process is another user's.
StopOutcome refused(qint64 pid)
{
    const std::optional<uid_t> owner = processOwner(pid);
    const QString user = owner ? userName(*owner) : QStringLiteral("another user");
    return logRefusal({pid, StopOutcome::Result::Refused, user, {}, killCommand(pid, 0)});
}

// A word the user's shell reads back as it is: unit names may hold a backslash (systemd's "\x2d" escapes).
QString shellWord(const QString &word)
{
    const bool plain = !word.isEmpty() && std::all_of(word.cbegin(), word.cend(), [](QChar c) {
        return (c.unicode() < 128 && c.isLetterOrNumber()) || QStringView(u"@%+=:,./_-").contains(c);
    });
    if (plain)
        return word;
    QString quoted = word;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString systemctlStop(const SystemdUnit &unit)
{
    // "--": a unit name is never read as an option.
    return unit.bus == SystemdUnit::Bus::User ? QStringLiteral("systemctl --user stop -- %1").arg(shellWord(unit.name))
                                              : QStringLiteral("sudo systemctl stop -- %1").arg(shellWord(unit.name));
}

// Rootful Docker's proxy for a container the engine could not name for us: the engine can stop it, its proxy
// alone cannot (the container keeps running and its forwarding rules keep answering).
QString containerStopCommand(qint64 port)
{
    return QStringLiteral("sudo docker stop $(sudo docker ps -q --filter publish=%1)").arg(port);
}

// Whether anything still listens on the port: on the socket `inode` when it is known, else on any.
QCoro::Task<bool> stillListening(quint16 port, quint64 inode)
{
    QFuture<bool> looking = QtConcurrent::run([port, inode] {
        SockDiag diag;
        const std::optional<std::vector<ListeningSocket>> sockets = diag.listeningOn(port);
        if (!sockets)
            return false;
        return std::any_of(sockets->cbegin(), sockets->cend(),
                           [inode](const ListeningSocket &socket) { return inode == 0 || socket.inode == inode; });
    });
    co_return co_await looking;
}

} // namespace

PortStopper::PortStopper(const PortListModel &ports, PortOwners &owners, PortStopperSetup setup, QObject *parent)
    : QObject(parent)
    , m_ports(ports)
    , m_owners(owners)
    , m_signalling(std::move(setup.signalling))
    , m_termSignal(setup.termSignal)
    , m_termWait(setup.termWait)
    , m_forceSignal(setup.forceSignal)
    , m_freePortChecks(std::move(setup.freePortChecks))
{
}

PortStopper::~PortStopper() = default;

void PortStopper::killProcess(qint64 pid, std::optional<quint64> startTime)
{
    runStop({Target{pid, startTime}}, pid, std::nullopt, ownerOfPid(pid));
}

PortOwner PortStopper::ownerOfPid(qint64 pid) const
{
    for (const PortInfo &listed : m_ports.portsOf({pid})) {
        PortOwner owner = m_owners.ownerOf(listed);
        if (owner.kind != PortOwner::Kind::Process)
            return owner;
    }
    return {};
}

std::optional<StopOutcome> PortStopper::foreignRefusal(const PortInfo &port, const PortOwner &owner)
{
    // The listing shows every process Kestrum may signal; one it did not show would refuse the signal.
    if (!port.fromSocketTable || owner.stopKind() != PortOwner::Kind::Process)
        return std::nullopt;
    return StopOutcome{port.pid, StopOutcome::Result::Refused, port.user, {},
                       owner.kind == PortOwner::Kind::Container ? containerStopCommand(port.port)
                                                                : killCommand(port.pid, port.port)};
}

QCoro::Task<StopOutcome> PortStopper::stopPort(PortInfo port)
{
    PortOwner owner = m_owners.ownerOf(port);
    if (std::optional<StopOutcome> refusal = foreignRefusal(port, owner))
        co_return logRefusal(std::move(*refusal));
    const qint64 pid = port.pid;
    // Built apart: GCC mishandles a braced list inside a co_await.
    QList<Target> targets{Target{pid, port.startTime}};
    co_return co_await runStop(std::move(targets), pid, std::move(port), std::move(owner));
}

QCoro::Task<StopOutcome> PortStopper::stopAll(PortInfo port, QList<PortInfo> holders)
{
    QList<Target> targets{Target{port.pid, port.startTime}};
    for (const PortInfo &holder : std::as_const(holders)) {
        if (std::none_of(targets.cbegin(), targets.cend(), [&](const Target &t) { return t.pid == holder.pid; }))
            targets.append(Target{holder.pid, holder.startTime});
    }
    const qint64 pid = port.pid;
    // Workers of a unit or a container come back with it: the owner is what is stopped.
    PortOwner owner = m_owners.ownerOf(port);
    return runStop(std::move(targets), pid, std::move(port), std::move(owner));
}

QCoro::Task<StopOutcome> PortStopper::stopProcess(Target target)
{
    const qint64 pid = target.pid;
    if (!isActionablePid(pid)) {
        Log::write(QStringLiteral("❌ Not a process Kestrum may stop: %1 — nothing was signalled").arg(pid));
        co_return StopOutcome{pid, StopOutcome::Result::NotAllowed, {}};
    }
    ProcessHandle::Opened opened = ProcessHandle::open(pid, target.startTime, m_signalling);
    switch (opened.failure) {
    case ProcessHandle::Failure::None:
        break;
    case ProcessHandle::Failure::Gone:
        Log::write(QStringLiteral("⚠️ PID %1 has already exited — nothing was signalled").arg(pid));
        co_return StopOutcome{pid, StopOutcome::Result::Gone, {}};
    case ProcessHandle::Failure::Replaced:
        Log::write(QStringLiteral("⚠️ PID %1 is no longer the process that was listed — nothing was signalled").arg(pid));
        co_return StopOutcome{pid, StopOutcome::Result::Gone, {}};
    }

    const ProcessHandle process = std::move(*opened.handle);
    const int termSignal = m_termSignal;
    const std::chrono::milliseconds termWait = m_termWait;
    const int forceSignal = m_forceSignal;
    Q_EMIT stopping(pid);
    if (co_await process.signal(termSignal) == EPERM)
        co_return refused(pid);
    Log::write(QStringLiteral("⚠️ Sent %1 to PID %2").arg(signalName(termSignal)).arg(pid));
    if (co_await process.ended(termWait))
        co_return StopOutcome{pid, StopOutcome::Result::Stopped, {}, {}, {}, termSignal};

    if (forceSignal != 0) {
        if (co_await process.signal(forceSignal) == EPERM)
            co_return refused(pid);
        Log::write(QStringLiteral("✅ Forced kill for PID %1").arg(pid));
        if (co_await process.ended(forceWait))
            co_return StopOutcome{pid, StopOutcome::Result::Stopped, {}, {}, {}, forceSignal};
    }
    Log::write(QStringLiteral("❌ Could not stop PID %1: it is still running").arg(pid));
    co_return StopOutcome{pid, StopOutcome::Result::StillRunning, {}};
}

QCoro::Task<StopOutcome> PortStopper::stopContainer(qint64 pid, PortOwner owner)
{
    const QString name = owner.name;
    if (owner.containerId.isEmpty()) {
        // Signalling the proxy (docker-proxy, rootlessport, conmon) frees the socket and leaves the container
        // running behind the engine's forwarding rules.
        Log::write(QStringLiteral("❌ Could not stop the container behind PID %1: the container engine did not name it")
                       .arg(pid));
        co_return StopOutcome{pid, StopOutcome::Result::NotAllowed, {},
                              QStringLiteral("The container engine did not say which container this is")};
    }
    Q_EMIT stopping(pid);
    Log::write(QStringLiteral("⚠️ Stopping container %1").arg(name));
    const StopResult result = co_await m_owners.engine().stopContainer(owner.containerId, owner.engine);
    switch (result.outcome) {
    case StopResult::Outcome::Stopped:
        Log::write(QStringLiteral("✅ Stopped container %1").arg(name));
        co_return StopOutcome{pid, StopOutcome::Result::Stopped, {}};
    case StopResult::Outcome::Gone:
        Log::write(QStringLiteral("⚠️ Container %1 is gone — nothing was stopped").arg(name));
        co_return StopOutcome{pid, StopOutcome::Result::Gone, {}};
    case StopResult::Outcome::Failed:
        break;
    }
    Log::write(QStringLiteral("❌ Could not stop container %1: %2").arg(name, result.error));
    co_return StopOutcome{pid, StopOutcome::Result::Failed, {}, result.error};
}

QCoro::Task<StopOutcome> PortStopper::stopUnit(Target target, PortOwner owner, std::optional<PortInfo> port)
{
    const qint64 pid = target.pid;
    const SystemdUnit unit = *owner.unit;
    // Opened before the stop, so its end is seen even if the pid is taken again at once. A socket unit's listener
    // is its manager, which never ends: its port is what goes.
    std::optional<ProcessHandle> process;
    if (pid > 1 && owner.kind == PortOwner::Kind::Service) {
        ProcessHandle::Opened opened = ProcessHandle::open(pid, target.startTime, m_signalling);
        if (opened.handle)
            process = std::move(*opened.handle);
    }
    QPointer<PortStopper> self(this);
    Q_EMIT stopping(pid);
    Log::write(QStringLiteral("⚠️ Stopping %1").arg(unit.name));
    const UnitStopResult result = co_await m_owners.units().stopUnit(unit);
    switch (result.outcome) {
    case UnitStopResult::Outcome::Stopped:
        break;
    case UnitStopResult::Outcome::Refused:
        Log::write(QStringLiteral("❌ Could not stop %1: %2").arg(unit.name, result.message));
        co_return StopOutcome{pid, StopOutcome::Result::Refused, {}, result.message, systemctlStop(unit)};
    case UnitStopResult::Outcome::Failed:
        Log::write(QStringLiteral("❌ Could not stop %1: %2").arg(unit.name, result.message));
        co_return StopOutcome{pid, StopOutcome::Result::Failed, {}, result.message, systemctlStop(unit)};
    }
    Log::write(QStringLiteral("✅ Stopped %1").arg(unit.name));
    // The manager took the job; the card tells of the end once the process is gone, or after a while anyway.
    if (self && process) {
        const bool ended = co_await process->ended(unitStopWait);
        Q_UNUSED(ended);
    } else if (self && port && port->port > 0 && port->port <= 65535) {
        const quint16 number = static_cast<quint16>(port->port);
        for (auto waited = std::chrono::milliseconds(0); waited < unitStopWait; waited += forcePoll) {
            if (!co_await stillListening(number, port->socketInode) || !self)
                break;
            co_await sleepFor(forcePoll);
            if (!self)
                break;
        }
    }
    co_return StopOutcome{pid, StopOutcome::Result::Stopped, {}};
}

QCoro::Task<StopOutcome> PortStopper::runStop(QList<Target> targets, qint64 pid, std::optional<PortInfo> port,
                                              PortOwner owner)
{
    QPointer<PortStopper> self(this);
    // The ports as listed now: the list may change while the stop waits. The report names the process's first
    // port; the check afterwards looks at every port of the stopped processes.
    QSet<qint64> pids;
    for (const Target &target : std::as_const(targets))
        pids.insert(target.pid);
    QList<PortInfo> ports = m_ports.portsOf(pids);
    const auto first =
        std::find_if(ports.cbegin(), ports.cend(), [pid](const PortInfo &listed) { return listed.pid == pid; });
    const std::optional<PortInfo> reported = first != ports.cend() ? std::optional(*first) : port;
    if (port)
        ports.append(*port);
    ports = onePerPort(ports);

    // Who else listed these port numbers: a holder found afterwards among them was not restarted.
    QSet<qint64> numbers;
    for (const PortInfo &each : std::as_const(ports))
        numbers.insert(each.port);
    QSet<qint64> listening;
    for (const PortInfo &listed : m_ports.ports()) {
        if (listed.pid > 0 && numbers.contains(listed.port))
            listening.insert(listed.pid);
    }

    QList<StopOutcome> outcomes;
    if (pid <= 0 && port)
        Q_EMIT stoppingPort(port->port);
    if (!self)
        co_return StopOutcome{pid, StopOutcome::Result::Gone, {}};
    if (owner.kind == PortOwner::Kind::Container) {
        outcomes.append(co_await stopContainer(pid, std::move(owner)));
    } else if (owner.unit && !targets.isEmpty()) {
        outcomes.append(co_await stopUnit(targets.constFirst(), std::move(owner), port));
    } else {
        // Started together, awaited in turn: each waits on its own process.
        std::vector<QCoro::Task<StopOutcome>> running;
        running.reserve(targets.size());
        for (const Target &target : std::as_const(targets))
            running.push_back(stopProcess(target));
        for (QCoro::Task<StopOutcome> &task : running)
            outcomes.append(co_await std::move(task));
    }

    const auto failure = std::find_if(outcomes.cbegin(), outcomes.cend(), [](const StopOutcome &o) { return o.failed(); });
    const bool anyStopped = std::any_of(outcomes.cbegin(), outcomes.cend(), [](const StopOutcome &o) {
        return o.result == StopOutcome::Result::Stopped;
    });
    StopOutcome outcome{pid, StopOutcome::Result::Gone, {}};
    if (failure != outcomes.cend())
        outcome = *failure;
    else if (anyStopped)
        outcome = *std::find_if(outcomes.cbegin(), outcomes.cend(),
                                [](const StopOutcome &o) { return o.result == StopOutcome::Result::Stopped; });
    outcome.pid = pid;
    if (outcomes.size() > 1)
        outcome.each.assign(outcomes.cbegin(), outcomes.cend());
    if (!self)
        co_return outcome;

    if (outcome.result == StopOutcome::Result::Stopped) {
        Q_EMIT processStopped(pid);
        if (!self)
            co_return outcome;
        if (reported)
            Q_EMIT portKilled(*reported);
        if (!self)
            co_return outcome;
        QSet<qint64> ended;
        for (const StopOutcome &each : std::as_const(outcomes)) {
            if (each.pid > 0)
                ended.insert(each.pid);
        }
        checkPortsAreFree(pid, ports, ended, listening);
    }
    Q_EMIT rescanDue();
    if (!self)
        co_return outcome;
    Q_EMIT killFinished(pid);
    co_return outcome;
}

QCoro::Task<> PortStopper::checkPortsAreFree(qint64 pid, QList<PortInfo> ports, QSet<qint64> ended,
                                             QSet<qint64> listening)
{
    QPointer<PortStopper> self(this);
    QList<PortInfo> left = std::move(ports);
    auto waited = std::chrono::milliseconds(0);
    const std::vector<std::chrono::milliseconds> checks = m_freePortChecks;
    // The stopped processes' own sockets: one left without a holder is closing after its holder's exit.
    QSet<quint64> closing;
    for (const PortInfo &port : m_ports.portsOf(ended) + left) {
        if (port.socketInode != 0)
            closing.insert(port.socketInode);
    }
    for (const std::chrono::milliseconds at : checks) {
        co_await sleepFor(at - waited, this);
        waited = at;
        if (!self)
            co_return;
        for (auto it = left.begin(); it != left.end();) {
            // A walk of every process's descriptors: off the main thread.
            const quint16 number = static_cast<quint16>(it->port);
            QFuture<std::optional<PortHolder>> looking = QtConcurrent::run([number, ended, closing] {
                SockDiag diag;
                return findPortHolder(diag, number, ended, closing);
            });
            const std::optional<PortHolder> holder = co_await looking;
            if (!self)
                co_return;
            if (!holder) {
                ++it;
                continue;
            }
            const PortInfo port = *it;
            it = left.erase(it);
            PortHolder still = *holder;
            if (listening.contains(still.pid)) {
                still.parentCommand.reset();
                still.parentPid = 0;
            }
            Log::write(QStringLiteral("⚠️ Port %1 is in use again (PID %2)").arg(port.port).arg(still.pid));
            Q_EMIT portStillInUse(port, still);
            if (!self)
                co_return;
        }
        if (left.isEmpty())
            break;
    }
    Q_EMIT portsChecked(pid);
}
