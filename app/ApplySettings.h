#pragma once

class LaunchAtLoginManager;
class PortNotifier;
class PortScanner;
class Settings;

// The stored settings applied to the scanner and its notifier, at launch and each time the panel appears: the
// notifications switch, the auto-scan timer, the port range, the change gate, and the launch-at-login mirror.
// At launch nothing is reported to usage tracking: its install tracking a few seconds later is the report.
enum class SettingsMoment { Launch, PanelAppears };
void applySettings(Settings &settings, PortScanner &scanner, PortNotifier &notifier,
                   const LaunchAtLoginManager &launchAtLogin, SettingsMoment moment = SettingsMoment::PanelAppears);
void applyPortRange(const Settings &settings, PortScanner &scanner);
