#include "CrashReporter.h"
#include "DeploymentConfig.h"
#include "DesktopSettings.h"
#include "FreedesktopNotifications.h"
#include "InstallTracker.h"
#include "LaunchAtLoginManager.h"
#include "NotificationResponder.h"
#include "PanelController.h"
#include "PortScanner.h"
#include "Preferences.h"
#include "QuitOnSignals.h"
#include "Settings.h"
#include "TrayShell.h"
#include "UsageTracker.h"

#include <QApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestrum_UiPlugin)

int main(int argc, char *argv[])
{
    // A small static panel draws well in software; a GL stack would add 50 to 90 MB for it.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrum"));
    QApplication::setOrganizationName(QStringLiteral("kestrum"));
    QApplication::setQuitOnLastWindowClosed(false);

    QuitOnSignals quitOnSignals;
    FreedesktopNotifications notifications;
    CrashReporter crashReporter(DeploymentConfig::current().crashEndpoint);
    crashReporter.start();
    crashReporter.sendPendingReports();
    UsageReporter::setShared(&UsageTracker::shared());
    InstallTracker::shared().scheduleTracking(3.0);

    PortScannerSetup scannerSetup;
    scannerSetup.notifications = &notifications;
    PortScanner scanner(true, 5.0, scannerSetup);
    // The stored settings hold from launch, not only once the panel has been opened.
    Settings settings(Preferences::shared());
    applySettings(settings, scanner, LaunchAtLoginManager::shared());

    PanelSetup panelSetup;
    panelSetup.settings = &settings;
    panelSetup.notifications = &notifications;
    if (const std::optional<SettingsLauncher> launcher = notificationSettingsLauncher())
        panelSetup.openNotificationSettings = [launcher] { QProcess::startDetached(launcher->program, launcher->arguments); };
    PanelController panel(scanner, panelSetup);
    TrayShellSetup shellSetup;
    shellSetup.crashReporter = &crashReporter;
    TrayShell shell(scanner, panel, shellSetup);
    shell.launch();

    NotificationResponder responder(notifications, scanner);
    responder.setShowPanel([&shell] { shell.openPanel(); });
    return QApplication::exec();
}
