#include "app/ApplySettings.h"

#include "scanner/PortScanner.h"
#include "stores/LaunchAtLoginManager.h"
#include "stores/Settings.h"

void applyPortRange(const Settings &settings, PortScanner &scanner)
{
    scanner.setPortRange(Settings::parsePortRange(settings.portRangeFrom(), settings.portRangeTo()));
}

void applySettings(Settings &settings, PortScanner &scanner, const LaunchAtLoginManager &launchAtLogin,
                   SettingsMoment moment)
{
    scanner.setNotificationsEnabled(settings.notificationsEnabled(), moment == SettingsMoment::Launch
                                                                         ? PortScanner::UsageReport::Skip
                                                                         : PortScanner::UsageReport::Send);
    if (settings.autoScanEnabled())
        scanner.startAutoScan(Settings::parseScanInterval(settings.scanInterval()).value_or(Settings::defaultScanInterval));
    else
        scanner.stopAutoScan();
    applyPortRange(settings, scanner);
    scanner.setChangeGateEnabled(settings.useChangeGate());
    settings.setLaunchAtLogin(launchAtLogin.isEnabled());
}
