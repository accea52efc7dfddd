/*
 * Chooses the command that opens the desktop's own notification settings: GNOME's control center
 * or KDE's system settings. The choice depends on the desktop names listed and on whether that
 * program is installed.
 */
#include "platform/DesktopSettings.h"

#include <QStandardPaths>

std::optional<SettingsLauncher> notificationSettingsLauncher(const QString &currentDesktop)
{
    // XDG_CURRENT_DESKTOP may list several names, for example "ubuntu:GNOME" becomes UBUNTU and
    // GNOME. Matching is case-insensitive.
    const QStringList desktops = currentDesktop.toUpper().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto find = [](const QString &name) { return QStandardPaths::findExecutable(name); };
    // GNOME is checked before KDE.
    if (desktops.contains(QLatin1String("GNOME"))) {
        if (const QString program = find(QStringLiteral("gnome-control-center")); !program.isEmpty())
            return SettingsLauncher{program, {QStringLiteral("notifications")}};
    }
    if (desktops.contains(QLatin1String("KDE"))) {
        if (const QString program = find(QStringLiteral("systemsettings")); !program.isEmpty())
            return SettingsLauncher{program, {QStringLiteral("kcm_notifications")}};
    }
    return std::nullopt;
}

std::optional<SettingsLauncher> notificationSettingsLauncher()
{
    return notificationSettingsLauncher(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}
