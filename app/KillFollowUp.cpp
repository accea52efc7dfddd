/*
 * Wires the scanner and stopper signals to their consumers: opened and closed ports go to the
 * notifier, and each kill goes to usage counting, the kill notification, the history and a rescan.
 * Every connection uses a context object, so it is dropped when that object is destroyed.
 */
#include "app/KillFollowUp.h"

#include "core/UsageReporter.h"
#include "scanner/PortNotifier.h"
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"
#include "stores/KilledPortHistory.h"

void connectOpenedNotifications(PortScanner &scanner, PortNotifier &notifier)
{
    QObject::connect(&scanner, &PortScanner::portsOpened, &notifier, &PortNotifier::sendPortsOpenedNotifications);
}

void connectClosedNotifications(PortScanner &scanner, PortStopper &stopper, PortNotifier &notifier)
{
    // The notifier hears of each stop from these two signals, apart from the scan results.
    QObject::connect(&stopper, &PortStopper::stopping, &notifier, &PortNotifier::noteStopping);
    QObject::connect(&stopper, &PortStopper::stoppingPort, &notifier, &PortNotifier::noteStoppingPort);
    QObject::connect(&scanner, &PortScanner::portsClosed, &notifier, &PortNotifier::sendPortsClosedNotifications);
}

void connectKillFollowUp(PortStopper &stopper, PortScanner &scanner, PortNotifier &notifier,
                         KilledPortHistory &history, UsageReporter &usage)
{
    // The counter is bumped first and its returned total becomes the last-seen update; the other
    // two fields stay unset.
    QObject::connect(&stopper, &PortStopper::processStopped, &stopper, [&usage] {
        usage.updateLastSeen(usage.incrementPortsKilled(), std::nullopt, std::nullopt);
    });
    // The history is the context, so this lambda goes away with it; the notification is sent
    // before the record is added.
    QObject::connect(&stopper, &PortStopper::portKilled, &history, [&notifier, &history](const PortInfo &port) {
        notifier.sendPortKilledNotification(port);
        history.addRecord(port);
    });
    QObject::connect(&stopper, &PortStopper::portStillInUse, &notifier, &PortNotifier::sendPortStillInUseNotification);
    // The rescan reports through the same portsOpened and portsClosed connections as any other
    // scan.
    QObject::connect(&stopper, &PortStopper::rescanDue, &scanner, &PortScanner::startScan);
}
