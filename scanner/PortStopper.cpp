// Acting on the process behind a port: stopping it, finding its working folder, opening its page.
#include "core/Log.h"
#include "core/ProcessRun.h"
#include "core/Sleep.h"
#include "platform/ProcessHandle.h"
#include "platform/ProcessStart.h"
#include "platform/ProcessTable.h"
#include "platform/SockDiag.h"
#include "scanner/LsofParser.h"
#include "scanner/LsofRunner.h"
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <unistd.h>

#include <cerrno>

#include <algorithm>

namespace {

// Runs the kill program with its output where ours goes; the exit code, or none when it could not start.
QCoro::Task<std::optional<int>> runKillProgram(QString program, QString signal, qint64 pid)
{
    ProcessOptions options;
    options.captureOutput = false;
    options.captureError = false;
    const QStringList arguments{signal, QString::number(pid)};
    const ProcessResult run = co_await runProcess(program, arguments, options);
    co_return run.started && !run.crashed ? std::optional<int>(run.exitCode) : std::nullopt;
}

// The kernel's highest pid; when it cannot be read, the largest the kernel ever allows.
qint64 pidMax()
{
    constexpr qint64 kernelLimit = 4'194'304;
    QFile file(QStringLiteral("/proc/sys/kernel/pid_max"));
    if (!file.open(QIODevice::ReadOnly))
        return kernelLimit;
    bool ok = false;
    const qint64 value = file.readAll().trimmed().toLongLong(&ok);
    return ok && value > 1 ? std::min(value, kernelLimit) : kernelLimit;
}

// Ended but not yet reaped by its parent: state Z in /proc/{pid}/stat, after the command's closing parenthesis.
bool isZombie(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = file.read(4096);
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && stat.mid(close + 1).trimmed().startsWith('Z');
}

constexpr std::chrono::milliseconds forcePoll{100};

// What the user may run to stop another user's listener: by pid, or when /proc hides it by the port.
QString killCommand(qint64 pid, qint64 port)
{
    if (pid > 0)
        return QStringLiteral("sudo kill %1").arg(pid);
    return QStringLiteral("sudo kill $(sudo lsof -t -iTCP:%1 -sTCP:LISTEN)").arg(port);
}

// The kernel refused the signal: the process is another user's.
StopOutcome refused(qint64 pid)
{
    const std::optional<uid_t> owner = processOwner(pid);
    const QString user = owner ? userName(*owner) : QStringLiteral("another user");
    Log::write(QStringLiteral("❌ Could not stop PID %1: it belongs to %2").arg(QString::number(pid), user));
    return {pid, StopOutcome::Result::Refused, user, {}, killCommand(pid, 0)};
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

PortStopper::PortStopper(const PortScanner &scanner, PortStopperSetup setup, QObject *parent)
    : QObject(parent)
    , m_scanner(scanner)
    , m_openUrl(setup.openUrl ? std::move(setup.openUrl) : [](const QUrl &url) { QDesktopServices::openUrl(url); })
    , m_killProgram(std::move(setup.killProgram))
    , m_usePidfd(setup.usePidfd)
    , m_forceSignal(setup.forceSignal)
{
}

PortStopper::~PortStopper() = default;

bool PortStopper::isActionablePid(qint64 pid)
{
    return pid > 1 && pid != QCoreApplication::applicationPid() && pid <= pidMax();
}

void PortStopper::killProcess(qint64 pid)
{
    killProcess(pid, std::nullopt);
}

void PortStopper::killProcess(qint64 pid, std::optional<quint64> startTime)
{
    runStop({Target{pid, startTime}}, pid, std::nullopt, ownerOfPid(pid));
}

PortOwner PortStopper::ownerOfPid(qint64 pid) const
{
    // Pid 0 stands for every listener /proc hides: it names none of them.
    if (pid <= 0)
        return {};
    for (const PortInfo &listed : m_scanner.ports()) {
        if (listed.pid != pid)
            continue;
        PortOwner owner = m_scanner.owners().ownerOf(listed);
        if (owner.kind != PortOwner::Kind::Process)
            return owner;
    }
    return {};
}

std::optional<PortInfo> PortStopper::listedPort(qint64 pid, qint64 port, quint64 socket) const
{
    if (pid <= 0 && socket == 0)
        return std::nullopt;
    const PortIdentity wanted{pid, port, pid > 0 ? 0 : socket};
    for (const PortInfo &listed : m_scanner.ports()) {
        if (listed.identity() == wanted)
            return listed;
    }
    return std::nullopt;
}

PortOwner PortStopper::ownerOf(const PortInfo &port) const
{
    return m_scanner.owners().ownerOf(port);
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
    PortOwner owner = ownerOf(port);
    if (const std::optional<StopOutcome> refusal = foreignRefusal(port, owner)) {
        Log::write(QStringLiteral("❌ Could not stop PID %1: it belongs to %2")
                       .arg(QString::number(port.pid), refusal->owner));
        co_return *refusal;
    }
    const qint64 pid = port.pid;
    const std::optional<quint64> startTime = port.startTime;
    // Built apart: GCC mishandles a braced list inside a co_await.
    QList<Target> targets{Target{pid, startTime}};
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
    PortOwner owner = ownerOf(port);
    return runStop(std::move(targets), pid, std::move(port), std::move(owner));
}

QCoro::Task<bool> PortStopper::isProcessAlive(qint64 pid)
{
    const std::optional<int> status = co_await runKillProgram(m_killProgram, QStringLiteral("-0"), pid);
    co_return status == 0;
}

QCoro::Task<StopOutcome> PortStopper::stopProcess(Target target)
{
    const qint64 pid = target.pid;
    if (!isActionablePid(pid)) {
        Log::write(QStringLiteral("❌ Not a process Kestrum may stop: %1 — nothing was signalled").arg(pid));
        co_return StopOutcome{pid, StopOutcome::Result::NotAllowed, {}};
    }
    if (!m_usePidfd)
        co_return co_await stopWithKillProgram(target);

    ProcessHandle::Opened opened = ProcessHandle::open(pid, target.startTime);
    switch (opened.failure) {
    case ProcessHandle::Opened::Failure::None:
        break;
    case ProcessHandle::Opened::Failure::Gone:
        Log::write(QStringLiteral("⚠️ PID %1 has already exited — nothing was signalled").arg(pid));
        co_return StopOutcome{pid, StopOutcome::Result::Gone, {}};
    case ProcessHandle::Opened::Failure::Replaced:
        Log::write(QStringLiteral("⚠️ PID %1 is no longer the process that was listed — nothing was signalled").arg(pid));
        co_return StopOutcome{pid, StopOutcome::Result::Gone, {}};
    case ProcessHandle::Opened::Failure::Unsupported:
        // No pidfd for it (an old kernel, or out of descriptors): the kill program, as before pidfds.
        co_return co_await stopWithKillProgram(target);
    }

    const ProcessHandle process = std::move(*opened.handle);
    const int forceSignal = m_forceSignal;
    QPointer<PortStopper> self(this);
    Q_EMIT stopping(pid);
    if (process.signal(SIGTERM) == EPERM)
        co_return refused(pid);
    Log::write(QStringLiteral("⚠️ Sent SIGTERM to PID %1").arg(pid));
    if (co_await process.ended(killPause))
        co_return StopOutcome{pid, StopOutcome::Result::Stopped, {}};

    if (process.signal(forceSignal) == EPERM)
        co_return refused(pid);
    Log::write(QStringLiteral("✅ Forced kill for PID %1").arg(pid));
    if (co_await process.ended(forceWait))
        co_return StopOutcome{pid, StopOutcome::Result::Stopped, {}};
    Log::write(QStringLiteral("❌ Could not stop PID %1: it is still running").arg(pid));
    co_return StopOutcome{pid, StopOutcome::Result::StillRunning, {}};
}

// Where the kernel has no pidfds: the kill program, with the start time asked right before each signal.
QCoro::Task<StopOutcome> PortStopper::stopWithKillProgram(Target target)
{
    const qint64 pid = target.pid;
    const auto stillListedProcess = [pid, startTime = target.startTime] {
        return !startTime || processStartTime(pid) == startTime;
    };
    // A zombie has ended, though the kill program still finds it.
    const auto ended = [this, pid, stillListedProcess]() -> QCoro::Task<bool> {
        co_return !stillListedProcess() || isZombie(pid) || !co_await isProcessAlive(pid);
    };
    if (!stillListedProcess()) {
        Log::write(QStringLiteral("⚠️ PID %1 is no longer the process that was listed — nothing was signalled").arg(pid));
        co_return StopOutcome{pid, StopOutcome::Result::Gone, {}};
    }
    QPointer<PortStopper> self(this);
    const QString program = m_killProgram;
    const int forceSignal = m_forceSignal;
    Q_EMIT stopping(pid);
    const std::optional<int> status = co_await runKillProgram(program, QStringLiteral("-15"), pid);
    Log::write(QStringLiteral("⚠️ Sent SIGTERM to PID %1").arg(pid));
    if (status != 0 && stillListedProcess() && processStartTime(pid))
        co_return refused(pid);

    co_await sleepFor(killPause);
    if (!self || co_await ended())
        co_return StopOutcome{pid, StopOutcome::Result::Stopped, {}};
    if (!stillListedProcess())
        co_return StopOutcome{pid, StopOutcome::Result::Stopped, {}};
    co_await runKillProgram(program, QStringLiteral("-%1").arg(forceSignal), pid);
    Log::write(QStringLiteral("✅ Forced kill for PID %1").arg(pid));
    for (auto waited = std::chrono::milliseconds(0); waited < forceWait; waited += forcePoll) {
        co_await sleepFor(forcePoll);
        if (!self || co_await ended())
            co_return StopOutcome{pid, StopOutcome::Result::Stopped, {}};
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
    const StopResult result = co_await m_scanner.owners().engine().stopContainer(owner.containerId, owner.engine);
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
        ProcessHandle::Opened opened = ProcessHandle::open(pid, target.startTime);
        if (opened.handle)
            process = std::move(*opened.handle);
    }
    QPointer<PortStopper> self(this);
    Q_EMIT stopping(pid);
    Log::write(QStringLiteral("⚠️ Stopping %1").arg(unit.name));
    const UnitStopResult result = co_await m_scanner.owners().units().stopUnit(unit);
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
        co_await process->ended(unitStopWait);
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
    // Rows without a pid are never matched by it: pid 0 stands for every listener /proc hides.
    QList<PortInfo> ports;
    for (const PortInfo &listed : m_scanner.ports()) {
        if (listed.pid > 0
            && std::any_of(targets.cbegin(), targets.cend(), [&](const Target &t) { return t.pid == listed.pid; }))
            ports.append(listed);
    }
    const auto first =
        std::find_if(ports.cbegin(), ports.cend(), [pid](const PortInfo &listed) { return listed.pid == pid; });
    const std::optional<PortInfo> reported = first != ports.cend() ? std::optional(*first) : port;
    if (port && std::none_of(ports.cbegin(), ports.cend(), [&](const PortInfo &p) { return p.port == port->port; }))
        ports.append(*port);

    // Who else listed these port numbers: a holder found afterwards among them was not restarted.
    QSet<qint64> listening;
    for (const PortInfo &listed : m_scanner.ports()) {
        if (listed.pid > 0
            && std::any_of(ports.cbegin(), ports.cend(), [&](const PortInfo &p) { return p.port == listed.port; }))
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
        outcome.result = StopOutcome::Result::Stopped;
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
        checkPortsAreFree(ports, ended, listening);
    }
    Q_EMIT rescanDue();
    if (!self)
        co_return outcome;
    Q_EMIT killFinished(pid);
    co_return outcome;
}

QCoro::Task<> PortStopper::checkPortsAreFree(QList<PortInfo> ports, QSet<qint64> ended, QSet<qint64> listening)
{
    QPointer<PortStopper> self(this);
    // One look per port number, though a process may list it for each address family.
    QList<PortInfo> left;
    for (const PortInfo &port : std::as_const(ports)) {
        if (std::none_of(left.cbegin(), left.cend(), [&](const PortInfo &p) { return p.port == port.port; }))
            left.append(port);
    }
    auto waited = std::chrono::milliseconds(0);
    for (const std::chrono::milliseconds at : freePortChecks) {
        co_await sleepFor(at - waited, this);
        waited = at;
        if (!self)
            co_return;
        for (auto it = left.begin(); it != left.end();) {
            // A walk of every process's descriptors: off the main thread.
            const quint16 number = static_cast<quint16>(it->port);
            QFuture<std::optional<PortHolder>> looking = QtConcurrent::run([number, ended] {
                SockDiag diag;
                return findPortHolder(diag, number, ended);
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
            if (listening.contains(still.pid))
                still.parentCommand.reset();
            Log::write(QStringLiteral("⚠️ Port %1 is in use again (PID %2)").arg(port.port).arg(still.pid));
            Q_EMIT portStillInUse(port, still);
            if (!self)
                co_return;
        }
        if (left.isEmpty())
            co_return;
    }
}

void PortStopper::openFolder(qint64 pid)
{
    runOpenFolder(pid);
}

QCoro::Task<> PortStopper::runOpenFolder(qint64 pid)
{
    QPointer<PortStopper> self(this);
    const std::optional<QString> folder = co_await findWorkingFolder(pid);
    if (!self)
        co_return;
    if (folder) {
        m_openUrl(QUrl::fromLocalFile(*folder));
        Log::write(QStringLiteral("📂 Opened folder: ") + *folder);
    } else {
        Log::write(QStringLiteral("⚠️ Could not find folder for PID %1").arg(pid));
    }
    Q_EMIT openFolderFinished(pid);
}

QCoro::Task<std::optional<QString>> PortStopper::findWorkingFolder(qint64 pid)
{
    // The tool the scanner found: a fixed /usr/sbin/lsof is not where Debian puts it.
    if (!isActionablePid(pid))
        co_return std::nullopt;
    const std::optional<QString> lsofPath = m_scanner.lsofPath();
    if (!lsofPath) {
        Log::write(QStringLiteral("❌ Failed to get folder path for PID %1: %2")
                       .arg(QString::number(pid), QStringLiteral("lsof not found")));
        co_return std::nullopt;
    }

    ProcessOptions options;
    options.captureError = false;
    const QStringList arguments{QStringLiteral("-n"), QStringLiteral("-P"), QStringLiteral("-a"),
                                QStringLiteral("-p"), QString::number(pid), QStringLiteral("-d"),
                                QStringLiteral("cwd")};
    const ProcessResult run = co_await runProcess(*lsofPath, arguments, options);
    if (!run.started) {
        Log::write(QStringLiteral("❌ Failed to get folder path for PID %1: %2").arg(QString::number(pid), run.error));
        co_return std::nullopt;
    }
    if (run.timedOut || run.overflowed)
        co_return std::nullopt;
    const std::optional<QString> text = decodeUtf8(run.standardOutput);
    if (!text)
        co_return std::nullopt;
    // Only a folder that exists where the path says: a relative one would open beside the app's own.
    const std::optional<QString> folder = workingFolderFromListing(*text);
    if (!folder || !QDir::isAbsolutePath(*folder) || !QFileInfo(*folder).isDir())
        co_return std::nullopt;
    co_return folder;
}

QString PortStopper::browserUrl(qint64 port)
{
    return QStringLiteral("http://localhost:%1/").arg(port);
}

void PortStopper::openInBrowser(qint64 port)
{
    // Only a real port: anything else would make another address of the text.
    if (port < 1 || port > 65535)
        return;
    m_openUrl(QUrl(browserUrl(port)));
    Log::write(QStringLiteral("🌐 Opened in browser: %1").arg(browserUrl(port)));
}
