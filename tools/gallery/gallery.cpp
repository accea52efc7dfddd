// Renders the panel's screens with fixed sample data to PNG files, so they can be looked at without a desktop.
// Usage: kestrum-gallery <output folder> [scale]

#include "core/Sleep.h"
#include "platform/DesktopApplications.h"
#include "ui/ImageProviders.h"
#include "ui/PanelView.h"

#include "PanelStores.h"
#include "ThrowawayHome.h"
#include "scenes.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Kestrum_UiPlugin)

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kestrum-gallery <output folder> [scale]\n");
        return 2;
    }
    const QByteArray scale = argc > 2 ? QByteArray(argv[2]) : QByteArray("1");
    qputenv("QT_SCALE_FACTOR", scale);
    const QTemporaryDir home;
    useThrowawayHome(home);

    QGuiApplication app(argc, argv);
    gallery::SteppedAnimationDriver animationClock;
    // A blinking text cursor would be on or off depending on how long a scene took; it stays on.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    const QDir output(QString::fromLocal8Bit(argv[1]));
    output.mkpath(QStringLiteral("."));

    const DesktopApplications applications(DesktopApplications::defaultFolders());
    QQmlEngine engine;
    setUpPanelEngine(engine, applications);
    int failures = 0;
    for (const gallery::Scene &scene : gallery::scenes()) {
        PortScannerSetup scannerSetup;
        scannerSetup.lsofCandidates = {QStringLiteral("/bin/true")};
        PortScanner scanner(false, 5.0, scannerSetup);
        if (scene.scanned) {
            QSignalSpy finished(&scanner, &PortScanner::scanFinished);
            scanner.startScan();
            finished.wait(5000);
        }
        if (scene.withPorts) {
            scanner.portsModel()->setDetails(gallery::sampleDetails());
            scanner.portsModel()->setPorts(gallery::samplePorts());
        }

        PanelStores stores;
        stores.settings.setHasCompletedWelcome(true);
        stores.labels.setLabel(QStringLiteral("node"), 3000, QStringLiteral("web app"));
        stores.notifications.status = scene.notificationsAllowed ? NotificationCenter::Authorized
                                                                 : NotificationCenter::Denied;
        // Feedback "sent" here ends when the scene does, at the latest.
        QObject sceneContext;
        PanelServices services = stores.services(scanner);
        const auto save = [&sceneContext, takes = scene.saveTakes]() -> QCoro::Task<bool> {
            co_await sleepFor(takes, &sceneContext);
            co_return true;
        };
        services.announcementActions.saveFeedback = [save](Feedback) { return save(); };
        PanelController panel(std::move(services));

        QQuickWindow window;
        PanelView view(panel, window, engine);
        if (!view.root()) {
            std::fprintf(stderr, "%s\n", qPrintable(view.errorString()));
            return 1;
        }
        window.show();
        gallery::wait(100);
        scene.arrange(panel, scanner, stores, *view.root());
        gallery::wait(600);
        // Long enough for every transition to end; the longest take well under a second.
        animationClock.step(125);
        const QImage image = window.grabWindow();
        const QString path = output.filePath(QStringLiteral("%1@%2x.png").arg(scene.name, QString::fromLatin1(scale)));
        if (image.isNull() || !image.save(path)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(path));
        }
    }
    return failures == 0 ? 0 : 1;
}
