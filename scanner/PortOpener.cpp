#include "scanner/PortOpener.h"

#include "core/Log.h"
#include "core/ProcessRun.h"
#include "platform/ProcessHandle.h"
#include "scanner/LsofParser.h"
#include "scanner/LsofRunner.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

PortOpener::PortOpener(PortOpenerSetup setup, QObject *parent)
    : QObject(parent)
    , m_lsofPath(std::move(setup.lsofPath))
    , m_openUrl(setup.openUrl ? std::move(setup.openUrl) : [](const QUrl &url) { QDesktopServices::openUrl(url); })
{
}

void PortOpener::openFolder(qint64 pid)
{
    runOpenFolder(pid);
}

QCoro::Task<> PortOpener::runOpenFolder(qint64 pid)
{
    QPointer<PortOpener> self(this);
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

QCoro::Task<std::optional<QString>> PortOpener::findWorkingFolder(qint64 pid)
{
    // The tool the scanner found: a fixed /usr/sbin/lsof is not where Debian puts it.
    if (!isActionablePid(pid))
        co_return std::nullopt;
    const std::optional<QString> lsofPath = m_lsofPath;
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

QString PortOpener::browserUrl(qint64 port)
{
    return QStringLiteral("http://localhost:%1/").arg(port);
}

void PortOpener::openInBrowser(qint64 port)
{
    // Only a real port: anything else would make another address of the text.
    if (port < 1 || port > 65535)
        return;
    m_openUrl(QUrl(browserUrl(port)));
    Log::write(QStringLiteral("🌐 Opened in browser: %1").arg(browserUrl(port)));
}

// Its meta-object stays with it: the command line links the scanner without Qt Gui.
#include "moc_PortOpener.cpp"
