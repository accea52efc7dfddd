/*
 * Turns launch at login on and off through an XdgAutostart held by value, and reports each
 * successful change to the usage reporter. setLaunchAtLogin hands the executable path to enable,
 * while followInstalledExecutable rewrites an already enabled entry when the running program is an
 * installed copy that the entry does not start. The path is the one given at construction, or the
 * running program's own when that was empty.
 */
#include "stores/LaunchAtLoginManager.h"

#include "core/Log.h"
#include "core/UsageReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

LaunchAtLoginManager::LaunchAtLoginManager(XdgAutostart autostart, UsageReporter &usage, QString executable)
    : m_autostart(std::move(autostart))
    , m_usage(usage)
    , m_executable(std::move(executable))
{
}

bool LaunchAtLoginManager::isEnabled() const
{
    return m_autostart.isEnabled();
}

bool LaunchAtLoginManager::setLaunchAtLogin(bool enabled)
{
    QString error;
    // Disabling needs no path. `error` is read only after a failed call, for the log line.
    const bool done = enabled ? m_autostart.enable(executable(), &error) : m_autostart.disable(&error);
    if (!done) {
        Log::write(QStringLiteral("❌ Failed to %1 launch at login: %2").arg(enabled ? "enable" : "disable", error));
        return false;
    }
    Log::write(enabled ? u"✅ Launch at login enabled" : u"✅ Launch at login disabled");
    // Reached only after success, so the reporter never hears of a change that did not happen.
    m_usage.updateLastSeen(std::nullopt, std::nullopt, enabled);
    return true;
}

QString LaunchAtLoginManager::executable() const
{
    return m_executable.isEmpty() ? QCoreApplication::applicationFilePath() : m_executable;
}

bool LaunchAtLoginManager::isInstalledExecutable(const QString &executable)
{
    const QFileInfo file(executable);
    // For /usr/local/bin/app this is /usr/local/bin: its last name must be bin, and
    // ../share/applications is resolved from it to /usr/local/share/applications.
    const QDir bin = file.absoluteDir();
    return bin.dirName() == QLatin1String("bin")
           && QFileInfo::exists(bin.filePath(QStringLiteral("../share/applications/kestrum.desktop")));
}

void LaunchAtLoginManager::followInstalledExecutable()
{
    const QString current = executable();
    // Nothing is touched when the entry is off, when this run is not an installed copy, or when
    // the entry already starts this path.
    if (!m_autostart.isEnabled() || !isInstalledExecutable(current) || m_autostart.startsExecutable(current))
        return;
    QString error;
    if (m_autostart.enable(current, &error))
        Log::write(QStringLiteral("✅ Launch at login now starts %1").arg(current));
    else
        Log::write(QStringLiteral("❌ Failed to point launch at login at %1: %2").arg(current, error));
}
