// Acting on the process behind a port: stopping it, finding its working folder, opening its page.
#include "core/Log.h"
#include "core/ProcessRun.h"
#include "core/Sleep.h"
#include "platform/ProcessStart.h"
#include "scanner/LsofParser.h"
#include "scanner/LsofRunner.h"
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QUrl>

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

} // namespace

PortStopper::PortStopper(const PortScanner &scanner, PortStopperSetup setup, QObject *parent)
    : QObject(parent)
    , m_scanner(scanner)
    , m_openUrl(setup.openUrl ? std::move(setup.openUrl) : [](const QUrl &url) { QDesktopServices::openUrl(url); })
    , m_killProgram(std::move(setup.killProgram))
{
}

bool PortStopper::isActionablePid(qint64 pid)
{
    return pid > 1 && pid != QCoreApplication::applicationPid() && pid <= pidMax();
}

void PortStopper::killProcess(qint64 pid)
{
    runKill(pid, std::nullopt);
}

void PortStopper::killProcess(qint64 pid, std::optional<quint64> startTime)
{
    runKill(pid, startTime);
}

QCoro::Task<bool> PortStopper::isProcessAlive(qint64 pid)
{
    const std::optional<int> status = co_await runKillProgram(m_killProgram, QStringLiteral("-0"), pid);
    co_return status == 0;
}

QCoro::Task<> PortStopper::runKill(qint64 pid, std::optional<quint64> startTime)
{
    // Asked right before each signal: the listed process may have exited and its pid gone to another program.
    const auto stillListedProcess = [pid, startTime] {
        if (!startTime || processStartTime(pid) == startTime)
            return true;
        Log::write(QStringLiteral("⚠️ PID %1 is no longer the process that was listed — nothing was signalled").arg(pid));
        return false;
    };

    if (!isActionablePid(pid)) {
        Log::write(QStringLiteral("❌ Not a process Kestrum may stop: %1 — nothing was signalled").arg(pid));
        Q_EMIT killFinished(pid);
        co_return;
    }

    QPointer<PortStopper> self(this);
    // The port as listed now: the list may change while the kill waits.
    const std::optional<PortInfo> port = [this, pid]() -> std::optional<PortInfo> {
        const QList<PortInfo> &listed = m_scanner.ports();
        const auto matched =
            std::find_if(listed.cbegin(), listed.cend(), [pid](const PortInfo &port) { return port.pid == pid; });
        return matched != listed.cend() ? std::optional(*matched) : std::nullopt;
    }();

    if (!stillListedProcess()) {
        Q_EMIT killFinished(pid);
        co_return;
    }
    Q_EMIT stopping(pid);
    co_await runKillProgram(m_killProgram, QStringLiteral("-15"), pid);
    Log::write(QStringLiteral("⚠️ Sent SIGTERM to PID %1").arg(pid));

    co_await sleepFor(killPause);
    if (!self)
        co_return;

    if (co_await isProcessAlive(pid) && stillListedProcess()) {
        co_await runKillProgram(m_killProgram, QStringLiteral("-9"), pid);
        Log::write(QStringLiteral("✅ Forced kill for PID %1").arg(pid));
    }
    if (!self)
        co_return;

    Q_EMIT processStopped(pid);
    if (!self)
        co_return;
    if (port)
        Q_EMIT portKilled(*port);
    if (!self)
        co_return;
    Q_EMIT rescanDue();
    if (!self)
        co_return;
    Q_EMIT killFinished(pid);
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
