#include "stores/LaunchAtLoginManager.h"

#include "core/Log.h"
#include "core/UsageReporter.h"

#include <QCoreApplication>

LaunchAtLoginManager::LaunchAtLoginManager(XdgAutostart autostart, UsageReporter *usage, QString executable)
    : m_autostart(std::move(autostart))
    , m_usage(usage)
    , m_executable(std::move(executable))
{
}

LaunchAtLoginManager &LaunchAtLoginManager::shared()
{
    static LaunchAtLoginManager *manager = new LaunchAtLoginManager();
    return *manager;
}

bool LaunchAtLoginManager::isEnabled() const
{
    return m_autostart.isEnabled();
}

bool LaunchAtLoginManager::setLaunchAtLogin(bool enabled)
{
    QString error;
    const QString executable = m_executable.isEmpty() ? QCoreApplication::applicationFilePath() : m_executable;
    const bool done = enabled ? m_autostart.enable(executable, &error) : m_autostart.disable(&error);
    if (!done) {
        Log::write(QStringLiteral("❌ Failed to %1 launch at login: %2").arg(enabled ? "enable" : "disable", error));
        return false;
    }
    Log::write(enabled ? u"✅ Launch at login enabled" : u"✅ Launch at login disabled");
    (m_usage ? *m_usage : UsageReporter::shared()).updateLastSeen(std::nullopt, std::nullopt, enabled);
    return true;
}
