#pragma once

#include "app/PanelWiring.h"
#include "backend/BackendClient.h"
#include "backend/DeploymentConfig.h"
#include "backend/InstallTracker.h"
#include "backend/NetworkMonitor.h"
#include "backend/NotificationManager.h"
#include "backend/UsageTracker.h"
#include "platform/DesktopApplications.h"
#include "platform/FreedesktopNotifications.h"
#include "platform/XdgAutostart.h"
#include "scanner/PortNotifier.h"
#include "scanner/PortOpener.h"
#include "scanner/PortOwners.h"
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"
#include "stores/KilledPortHistory.h"
#include "stores/LaunchAtLoginManager.h"
#include "stores/PortLabelManager.h"
#include "stores/Preferences.h"
#include "stores/Settings.h"
#include "stores/WatchedPorts.h"

// The long-lived services of one run, each made once and handed to the next by reference. Members are built in
// the order they are declared, so each comes after what it stands on.
struct AppServices
{
    explicit AppServices(DeploymentConfig config);
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    // Starts what runs on its own: install tracking, the login item's upkeep, the stored settings.
    void start();
    // What the panel is wired onto.
    [[nodiscard]] PanelParts panelParts();

    const DeploymentConfig deployment;
    Preferences preferences{Preferences::defaultPath()};
    Settings settings{preferences};
    NetworkMonitor network;
    BackendClient backend{deployment};
    const XdgAutostart autostart;
    InstallTracker installTracker;
    UsageTracker usage;
    NotificationManager announcements;
    LaunchAtLoginManager launchAtLogin{autostart, usage};
    KilledPortHistory history{preferences};
    PortLabelManager labels{preferences};
    WatchedPorts watchedPorts{preferences};
    FreedesktopNotifications notifications;
    const DesktopApplications applications{DesktopApplications::defaultFolders()};
    // The one owner table: the scanner fills it for the rows, the stopper stops by it.
    PortOwners owners;
    PortScanner scanner;
    PortNotifier notifier{notifications, preferences, scanner, owners, usage};
    PortStopper stopper{*scanner.portsModel(), owners};
    PortOpener opener{PortOpenerSetup{.lsofPath = scanner.lsofPath(), .openUrl = {}}};
};
