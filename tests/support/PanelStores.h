#pragma once

#include "app/PanelWiring.h"
#include "platform/DesktopApplications.h"
#include "scanner/PortOpener.h"
#include "scanner/PortOwners.h"
#include "scanner/PortNotifier.h"
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"
#include "stores/KilledPortHistory.h"
#include "stores/LaunchAtLoginManager.h"
#include "stores/PortLabelManager.h"
#include "stores/Preferences.h"
#include "stores/Settings.h"
#include "stores/WatchedPorts.h"
#include "ui/PanelController.h"

#include "RecordingNotifications.h"

#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// What a panel under test stands on: every store in a throwaway folder, a desktop that lets
// the app notify and only records what it is asked to open, and scanners whose listing is empty. Nothing here
// reaches the user's own files.
struct PanelStores
{
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("preferences.json"))};
    Settings settings{preferences};
    PortLabelManager labels{preferences};
    WatchedPorts watchedPorts{preferences};
    KilledPortHistory history{preferences};
    LaunchAtLoginManager launchAtLogin{XdgAutostart(dir.filePath(QStringLiteral("autostart/kestrum.desktop"))),
                                       UsageReporter::none()};
    RecordingNotifications notifications;
    const DesktopApplications applications{DesktopApplications::defaultFolders()};
    QList<QUrl> openedUrls;
    // Asks no engine and no manager: the scanners here have no owner table, and their stoppers stop processes.
    PortOwners owners{PortOwnersSetup{.enabled = false}};

    [[nodiscard]] std::unique_ptr<PortScanner> makeScanner(UsageReporter *usage = nullptr)
    {
        PortScannerSetup setup;
        // A scripted listing, empty whatever the kernel has: the change gate stays off, also once the panel
        // applies the stored settings.
        setup.lsofCandidates = {QStringLiteral("/bin/true")};
        setup.useChangeGate = false;
        // Nor the kernel's other sockets, nor the containers and units of this machine.
        setup.addUnlistedListeners = false;
        settings.setUseChangeGate(false);
        auto scanner = std::make_unique<PortScanner>(setup);
        notifierFor(*scanner, usage);
        return scanner;
    }

    // The scanner's notifier, made once and gone with the scanner: it tells these notifications, and `usage` of
    // its switch. Nothing connects the scanner's reports to it; tests that want them connect them.
    PortNotifier &notifierFor(PortScanner &scanner, UsageReporter *usage = nullptr)
    {
        if (auto *made = scanner.findChild<PortNotifier *>(QString(), Qt::FindDirectChildrenOnly))
            return *made;
        return *new PortNotifier(notifications, preferences, scanner, owners, usage ? *usage : UsageReporter::none(),
                                 &scanner);
    }

    // The scanner's stopper, made once and gone with the scanner: it records what it opens. What follows a kill
    // is connectKillFollowUp's, for the tests that want it.
    [[nodiscard]] PortStopper &stopperFor(PortScanner &scanner)
    {
        if (auto *made = scanner.findChild<PortStopper *>(QString(), Qt::FindDirectChildrenOnly))
            return *made;
        return *new PortStopper(*scanner.portsModel(), owners, {}, &scanner);
    }

    // The same for its opener, which records what it opens.
    [[nodiscard]] PortOpener &openerFor(PortScanner &scanner)
    {
        if (auto *made = scanner.findChild<PortOpener *>(QString(), Qt::FindDirectChildrenOnly))
            return *made;
        return *new PortOpener({.lsofPath = scanner.lsofPath(),
                                .openUrl = [this](const QUrl &url) { openedUrls.append(url); }},
                               &scanner);
    }

    // The panel's wiring onto these stores: no announcements, nothing opened, quitting ends nothing.
    [[nodiscard]] PanelServices services(PortScanner &scanner, PanelActions actions = {})
    {
        return panelServices(
            {scanner, stopperFor(scanner), openerFor(scanner), notifierFor(scanner), settings, launchAtLogin, labels,
             watchedPorts, history, notifications, applications},
            std::move(actions));
    }
};
