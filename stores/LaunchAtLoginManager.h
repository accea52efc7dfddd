#pragma once

#include "platform/XdgAutostart.h"

#include <QString>

class UsageReporter;

// Starts Kestrum when the user logs in, through the desktop's autostart folder.
class LaunchAtLoginManager
{
public:
    explicit LaunchAtLoginManager(XdgAutostart autostart = XdgAutostart(), UsageReporter *usage = nullptr,
                                  QString executable = {});

    [[nodiscard]] static LaunchAtLoginManager &shared();

    // What the desktop will do at the next login; a hand edit of the entry counts.
    [[nodiscard]] bool isEnabled() const;
    // Registers or unregisters the app; true on success. Logs either way.
    bool setLaunchAtLogin(bool enabled);

    [[nodiscard]] const XdgAutostart &autostart() const { return m_autostart; }

private:
    XdgAutostart m_autostart;
    UsageReporter *m_usage; // none: the app's shared reporter
    QString m_executable;
};
