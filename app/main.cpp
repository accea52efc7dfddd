#include "CrashReporter.h"
#include "DeploymentConfig.h"
#include "FreedesktopNotifications.h"
#include "InstallTracker.h"
#include "NotificationResponder.h"
#include "PortScanner.h"
#include "QuitOnSignals.h"
#include "UsageTracker.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrum"));
    QApplication::setOrganizationName(QStringLiteral("kestrum"));
    QApplication::setQuitOnLastWindowClosed(false);

    QuitOnSignals quitOnSignals;
    CrashReporter crashReporter(DeploymentConfig::current().crashEndpoint);
    crashReporter.start();
    crashReporter.sendPendingReports();
    UsageReporter::setShared(&UsageTracker::shared());
    InstallTracker::shared().scheduleTracking(3.0);

    FreedesktopNotifications notifications;
    PortScannerSetup setup;
    setup.notifications = &notifications;
    PortScanner scanner(true, 5.0, setup);
    NotificationResponder responder(notifications, scanner);
    return QApplication::exec();
}
