#pragma once

#include "core/NotificationCenter.h"
#include "scanner/PortNotifier.h"
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"

#include <memory>

class Preferences;

// A scanner with the notifier and the stopper the app puts beside it, wired the way the app wires them:
// opened ports notify, a kill rescans. It reads as the scanner itself (->, *, get()).
struct WiredScanner
{
    std::unique_ptr<PortOwners> owners;
    std::unique_ptr<PortScanner> scanner;
    std::unique_ptr<PortNotifier> notifier;
    std::unique_ptr<PortStopper> stopper;

    WiredScanner(PortScannerSetup setup, NotificationCenter &center, const Preferences &preferences,
                 PortStopperSetup stopperSetup = {}, UsageReporter &usage = UsageReporter::none(),
                 PortOwnersSetup ownersSetup = {.enabled = false})
        : owners(std::make_unique<PortOwners>(std::move(ownersSetup)))
        , scanner(std::make_unique<PortScanner>(withOwners(std::move(setup), *owners)))
        , notifier(std::make_unique<PortNotifier>(center, preferences, *scanner, *owners, usage))
        , stopper(std::make_unique<PortStopper>(*scanner->portsModel(), *owners, std::move(stopperSetup)))
    {
        QObject::connect(scanner.get(), &PortScanner::portsOpened, notifier.get(),
                         &PortNotifier::sendPortsOpenedNotifications);
        QObject::connect(stopper.get(), &PortStopper::rescanDue, scanner.get(), &PortScanner::startScan);
    }

    static PortScannerSetup withOwners(PortScannerSetup setup, PortOwners &owners)
    {
        setup.owners = &owners;
        return setup;
    }

    PortScanner *operator->() const { return scanner.get(); }
    PortScanner &operator*() const { return *scanner; }
    [[nodiscard]] PortScanner *get() const { return scanner.get(); }
};
