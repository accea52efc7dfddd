#pragma once

#include "platform/XdgAutostart.h"

#include <QString>

class UsageReporter;

// Starts Kestrum when the user logs in, through the desktop's autostart folder.
class LaunchAtLoginManager
{
public:
    LaunchAtLoginManager(XdgAutostart autostart, UsageReporter &usage, QString executable = {});

    // What the desktop will do at the next login; a hand edit of the entry counts.
    [[nodiscard]] bool isEnabled() const;
    // Registers or unregisters the app; true on success. Logs either way.
    bool setLaunchAtLogin(bool enabled);

    // Run from an installed copy while the entry starts another (a build folder, an older install): the entry
    // is rewritten to start this one. Nothing happens when launch at login is off.
    void followInstalledExecutable();
    // `executable` sits in a prefix's bin/ folder beside that prefix's share/applications/kestrum.desktop.
    [[nodiscard]] static bool isInstalledExecutable(const QString &executable);

    [[nodiscard]] const XdgAutostart &autostart() const { return m_autostart; }

private:
    [[nodiscard]] QString executable() const;

    XdgAutostart m_autostart;
    UsageReporter &m_usage;
    QString m_executable;
};
