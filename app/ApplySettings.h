#pragma once

class LaunchAtLoginManager;
class PortScanner;
class Settings;

// The stored settings applied to the scanner, at launch and each time the panel appears: the notifications
// switch, the auto-scan timer, the port range, and the launch-at-login mirror.
void applySettings(Settings &settings, PortScanner &scanner, const LaunchAtLoginManager &launchAtLogin);
void applyPortRange(const Settings &settings, PortScanner &scanner);
