#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The desktop's own page of notification settings, where the desktop is one we know.
struct SettingsLauncher
{
    QString program;
    QStringList arguments;
};

// GNOME's or KDE's notification settings, by XDG_CURRENT_DESKTOP and what is installed; none elsewhere.
[[nodiscard]] std::optional<SettingsLauncher> notificationSettingsLauncher(const QString &currentDesktop);
[[nodiscard]] std::optional<SettingsLauncher> notificationSettingsLauncher();
