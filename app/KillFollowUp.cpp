#include "app/KillFollowUp.h"

#include "core/UsageReporter.h"
#include "scanner/PortScanner.h"
#include "stores/KilledPortHistory.h"
#include "stores/Preferences.h"

void connectKillFollowUp(PortScanner &scanner, KilledPortHistory &history, UsageReporter &usage,
                         const Preferences &preferences)
{
    QObject::connect(&scanner, &PortScanner::processStopped, &scanner, [&usage, &preferences] {
        usage.incrementPortsKilled();
        usage.updateLastSeen(preferences.integer(PreferenceKey::AppPortsKilled), std::nullopt, std::nullopt);
    });
    QObject::connect(&scanner, &PortScanner::portKilled, &history, [&scanner, &history](const PortInfo &port) {
        scanner.sendPortKilledNotification(port);
        history.addRecord(port);
    });
}
