#pragma once

class KilledPortHistory;
class PortNotifier;
class PortScanner;
class PortStopper;
class UsageReporter;

// The ports a scan found opened go to the notifier.
void connectOpenedNotifications(PortScanner &scanner, PortNotifier &notifier);

// The ports a scan found closed go to the notifier, which hears first of every process the stopper signals: a
// watched port Kestrum closed is no news.
void connectClosedNotifications(PortScanner &scanner, PortStopper &stopper, PortNotifier &notifier);

// What follows each kill the stopper reports, in this order: the usage counter goes up and the new total is
// reported; for a listed port, the "Port Killed" notification and a kill-history record; then the rescan.
void connectKillFollowUp(PortStopper &stopper, PortScanner &scanner, PortNotifier &notifier,
                         KilledPortHistory &history, UsageReporter &usage);
