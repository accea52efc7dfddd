// The tray app's composition root: builds the long-lived objects once and wires them together. Loaded by the
// kestrum executable when no subcommand is given.
#include "app/AppServices.h"
#include "app/CommandLine.h"
#include "app/NotificationResponder.h"
#include "app/PanelWiring.h"
#include "app/SingleInstance.h"
#include "app/TrayShell.h"
#include "platform/CrashReporter.h"
#include "platform/DesktopSettings.h"
#include "platform/QuitOnSignals.h"
#include "ui/ports/KillConfirmationBackend.h"
#include "ui/ports/PortsBackend.h"

#include <QApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <variant>

Q_IMPORT_QML_PLUGIN(Kestrum_UiPlugin)

namespace {

// What the panel does on the desktop and with the hosted announcements.
PanelActions panelActions(AppServices &services)
{
    const DeploymentConfig &deployment = services.deployment;
    SettingsActions settings;
    settings.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    if (const std::optional<SettingsLauncher> launcher = notificationSettingsLauncher())
        settings.openNotificationSettings = [launcher] {
            QProcess::startDetached(launcher->program, launcher->arguments);
        };
    settings.sendQuitReport = [&usage = services.usage] { return usage.updateRecentlyQuit(); };
    settings.terminate = [] { QCoreApplication::quit(); };
    settings.links = {deployment.websiteUrl, deployment.bugReportUrl, deployment.donationUrl};
    NotificationManager &announcements = services.announcements;
    return PanelActions{
        .fetchNextNotification = [&announcements] { return announcements.fetchNextNotification(); },
        .announcements =
            AnnouncementActions{
                .markShown = [&announcements](qint64 id) { announcements.markNotificationAsShown(id); },
                .saveFeedback = [&announcements](Feedback feedback) {
                    return announcements.saveFeedback(std::move(feedback));
                },
                .openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); },
                .websiteUrl = deployment.websiteUrl,
            },
        .settings = std::move(settings),
    };
}

} // namespace

extern "C" Q_DECL_EXPORT int kestrumTrayMain(int argc, char *argv[])
{
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    // --help and --version are answered before anything needs a display.
    static const QStringList answeredAtOnce{QStringLiteral("-h"), QStringLiteral("--help"), QStringLiteral("-v"),
                                            QStringLiteral("--version")};
    if (std::any_of(rawArguments.cbegin() + 1, rawArguments.cend(),
                    [](const QString &argument) { return answeredAtOnce.contains(argument); })) {
        const std::variant<CommandLine, int> answered = parseCommandLine(rawArguments);
        return std::holds_alternative<int>(answered) ? std::get<int>(answered) : 0;
    }

    // A small static panel draws well in software; a GL stack would add 50 to 90 MB for it.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrum"));
    QApplication::setOrganizationName(QStringLiteral("kestrum"));
    // Ties the windows to the installed desktop entry (its icon and name in docks and on Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrum"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt has taken its own options (-platform, ...) out of these.
    const std::variant<CommandLine, int> parsed = parseCommandLine(QApplication::arguments());
    if (std::holds_alternative<int>(parsed))
        return std::get<int>(parsed);
    const CommandLine commandLine = std::get<CommandLine>(parsed);

    // A second start (the login item and a start by hand) opens the first one's panel instead.
    SingleInstance instance(QDBusConnection::sessionBus(), SingleInstance::privateFolder());
    if (!instance.claim())
        return 0;

    QuitOnSignals quitOnSignals;
    const DeploymentConfig deployment =
        DeploymentConfig::load(DeploymentConfig::defaultFiles(), DeploymentConfig::compiledIn());
    CrashReporter crashReporter(deployment.crashEndpoint);
    crashReporter.start();
    crashReporter.sendPendingReports();
    AppServices services(deployment);
    services.start();
    PanelController panel(panelServices(services.panelParts(), panelActions(services)));

    TrayShellSetup shellSetup;
    shellSetup.crashReporter = &crashReporter;
    TrayShell shell(panel, services.usage, shellSetup);
    shell.launch();

    NotificationResponder responder(services.notifications, *services.scanner.portsModel(), services.stopper,
                                    [&panel](qint64 pid, qint64 port) { panel.ports()->highlightPort(pid, port); });
    responder.setShowPanel([&shell] { shell.openPanel(); });
    responder.setConfirmStop([&shell, &panel](const PortInfo &port) {
        shell.openPanel();
        panel.killConfirmation()->request(port);
    });
    QObject::connect(&instance, &SingleInstance::showRequested, &shell, &TrayShell::openPanel);
    if (commandLine.show)
        QTimer::singleShot(0, &shell, &TrayShell::openPanel);
    return QApplication::exec();
}
