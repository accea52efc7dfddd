// Resident memory of the app's panel, open on screen, after 10 scans and after 1,000, against a listing that
// changes on every scan: the rows the view builds and drops must not pile up. Target: no growth beyond noise.
#include "scanner/PortScanner.h"
#include "ui/PanelController.h"
#include "ui/PanelView.h"

#include "MemoryBench.h"
#include "PanelStores.h"
#include "ThrowawayHome.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Kestrum_UiPlugin)

int main(int argc, char *argv[])
{
    const QTemporaryDir dir;
    useThrowawayHome(dir);
    QGuiApplication app(argc, argv);
    const int scans = argc > 1 ? std::atoi(argv[1]) : 1000;

    const QString tool = dir.filePath(QStringLiteral("lsof"));
    writeChangingListingTool(tool);

    PanelStores stores;
    stores.settings.setHasCompletedWelcome(true);
    PortScannerSetup setup;
    setup.lsofCandidates = {tool};
    setup.useChangeGate = false; // the listing changes on every run while the kernel's sockets do not
    setup.addUnlistedListeners = false;
    PortScanner scanner(setup);
    PanelController panel(stores.services(scanner));

    QQuickWindow window;
    PanelView view(panel, window);
    if (!view.root()) {
        std::fprintf(stderr, "%s\n", qPrintable(view.errorString()));
        return 1;
    }
    window.show();

    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    // Each new list is drawn before the next scan.
    const bool measured = measureScans(scanner, scans, "panel memory, open", [&] {
        window.update();
        frames.wait(1000);
    });
    return measured ? 0 : 1;
}
