#pragma once

class KilledPortHistory;
class PortScanner;
class Preferences;
class UsageReporter;

// What follows each kill the scanner reports, in this order: the usage counter goes up and the new total is
// reported; for a listed port, the "Port Killed" notification and a kill-history record.
void connectKillFollowUp(PortScanner &scanner, KilledPortHistory &history, UsageReporter &usage,
                         const Preferences &preferences);
