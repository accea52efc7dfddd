/*
 * Builds every service of one run in declaration order, then connects the scanner and stopper
 * signals to the notifier, the kill history and usage tracking. Network state reaches the trackers
 * through lambdas that read `network` only when they are called. start() then schedules install
 * tracking, keeps the login item upkeep going and applies the stored settings as at launch, so
 * they hold before the panel ever opens.
 */
#include "app/AppServices.h"

#include "app/ApplySettings.h"
#include "app/KillFollowUp.h"

namespace {

// The scanner starts with auto-scan on every 5 seconds; start() overrides both the switch and the
// interval from the stored settings.
PortScannerSetup scannerSetup(AppServices &services)
{
    PortScannerSetup setup;
    setup.autoScan = true;
    setup.intervalSeconds = 5.0;
    // `owners` is declared before `scanner`, so the table is already built when the scanner
    // receives its address.
    setup.owners = &services.owners;
    return setup;
}

} // namespace

AppServices::AppServices(DeploymentConfig config)
    : deployment(std::move(config))
    , installTracker(InstallTrackerSetup{
          .preferences = preferences,
          .backend = backend,
          .autostart = autostart,
          .isConnected = [this] { return network.isConnected(); },
          .geolocationUrl = deployment.geolocationUrl,
      })
    , usage(UsageTrackerSetup{
          .preferences = preferences,
          .backend = backend,
          .installTracker = installTracker,
          .autostart = autostart,
          .isConnected = [this] { return network.isConnected(); },
      })
    , announcements(NotificationManagerSetup{preferences, backend, installTracker})
    , scanner(scannerSetup(*this))
{
    connectOpenedNotifications(scanner, notifier);
    connectClosedNotifications(scanner, stopper, notifier);
    connectKillFollowUp(stopper, scanner, notifier, history, usage);
}

PanelParts AppServices::panelParts()
{
    return {scanner, stopper, opener, notifier, settings, launchAtLogin, labels, watchedPorts, history, notifications,
            applications};
}

void AppServices::start()
{
    installTracker.scheduleTracking(3.0);
    launchAtLogin.followInstalledExecutable();
    // The stored settings hold from launch, not only once the panel has been opened.
    applySettings(settings, scanner, notifier, launchAtLogin, SettingsMoment::Launch);
}
