#include "app/ApplySettings.h"

#include "scanner/PortScanner.h"
#include "stores/LaunchAtLoginManager.h"
#include "stores/Settings.h"

void applyPortRange(const Settings &settings, PortScanner &scanner)
{
    scanner.setPortRange(Settings::parsePortRange(settings.portRangeFrom(), settings.portRangeTo()));
}

void applySettings(Settings &settings, PortScanner &scanner, const LaunchAtLoginManager &launchAtLogin)
{
    scanner.setNotificationsEnabled(settings.notificationsEnabled());
    if (settings.autoScanEnabled())
        scanner.startAutoScan(Settings::parseScanInterval(settings.scanInterval()).value_or(Settings::defaultScanInterval));
    else
        scanner.stopAutoScan();
    applyPortRange(settings, scanner);
    settings.setLaunchAtLogin(launchAtLogin.isEnabled());
}
