/*
 * Pushes the stored settings onto the scanner, its notifier and the settings' launch-at-login flag
 * in one pass; applyPortRange is also usable on its own.
 */
#include "app/ApplySettings.h"

#include "scanner/PortNotifier.h"
#include "scanner/PortScanner.h"
#include "stores/LaunchAtLoginManager.h"
#include "stores/Settings.h"

void applyPortRange(const Settings &settings, PortScanner &scanner)
{
    scanner.setPortRange(Settings::parsePortRange(settings.portRangeFrom(), settings.portRangeTo()));
}

void applySettings(Settings &settings, PortScanner &scanner, PortNotifier &notifier,
                   const LaunchAtLoginManager &launchAtLogin, SettingsMoment moment)
{
    // The same switch is applied at every moment; only whether the change is reported differs.
    notifier.setNotificationsEnabled(settings.notificationsEnabled(), moment == SettingsMoment::Launch
                                                                          ? PortNotifier::UsageReport::Skip
                                                                          : PortNotifier::UsageReport::Send);
    if (settings.autoScanEnabled())
        scanner.startAutoScan(Settings::parseScanInterval(settings.scanInterval()).value_or(Settings::defaultScanInterval));
    else
        scanner.stopAutoScan();
    applyPortRange(settings, scanner);
    scanner.setChangeGateEnabled(settings.useChangeGate());
    // This one runs the other way: the setting takes the login item's actual state.
    settings.setLaunchAtLogin(launchAtLogin.isEnabled());
}
