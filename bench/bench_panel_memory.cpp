// Resident memory of the app's panel, open on screen, after 10 scans and after 1,000, against a listing that
// changes on every scan: the rows the view builds and drops must not pile up. Target: no growth beyond noise.
#include "ImageProviders.h"
#include "PanelController.h"
#include "PanelEvents.h"
#include "PortScanner.h"
#include "Preferences.h"
#include "Settings.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Kestrum_UiPlugin)

namespace {

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    QGuiApplication app(argc, argv);
    const int scans = argc > 1 ? std::atoi(argv[1]) : 1000;

    // 200 listeners, a tenth of them under another pid on each run; the pids come round again after 50 runs.
    const QString tool = dir.filePath(QStringLiteral("lsof"));
    QFile script(tool);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\n"
                 "n=$(cat \"$0.count\" 2>/dev/null || echo 0); echo $((n + 1)) > \"$0.count\"\n"
                 "echo 'COMMAND   PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME'\n"
                 "i=0; while [ $i -lt 200 ]; do\n"
                 "  pid=$((1000 + i)); [ $((i % 10)) -eq 0 ] && pid=$((50000 + (n % 50) * 1000 + i))\n"
                 "  echo \"node$i $pid dev 23u IPv4 0xabc 0t0 TCP 127.0.0.1:$((3000 + i)) (LISTEN)\"\n"
                 "  i=$((i + 1))\n"
                 "done\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    PortScannerSetup setup;
    setup.lsofCandidates = {tool};
    PortScanner scanner(false, 5, setup);
    scanner.setNotificationsEnabled(false);
    Settings settings(Preferences::shared());
    settings.setHasCompletedWelcome(true);
    PanelEvents events;
    PanelSetup panelSetup;
    panelSetup.settings = &settings;
    panelSetup.events = &events;
    PanelController panel(scanner, panelSetup);

    QQmlEngine engine;
    setUpPanelEngine(engine);
    QQuickWindow window;
    window.resize(350, 380);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Kestrum/Ui/ContentView.qml")));
    auto *root = qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&panel)}}));
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    root->setParentItem(window.contentItem());
    window.show();

    QSignalSpy finished(&scanner, &PortScanner::scanFinished);
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    long after10 = 0;
    for (int i = 1; i <= scans; ++i) {
        finished.clear();
        scanner.startScan();
        if (!finished.wait(30000)) {
            std::fprintf(stderr, "scan %d did not finish\n", i);
            return 1;
        }
        // Let the view draw the new list before the next scan.
        window.update();
        frames.wait(1000);
        if (i == 10)
            after10 = residentKiB();
    }
    const long afterAll = residentKiB();
    std::printf("panel memory, open, %d ports a scan, a tenth new each time\n", int(scanner.ports().size()));
    std::printf("  resident after 10 scans    %ld KiB\n", after10);
    std::printf("  resident after %d scans  %ld KiB (%+ld KiB)\n", scans, afterAll, afterAll - after10);
    delete root;
    return 0;
}
