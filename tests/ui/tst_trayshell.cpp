#include "app/PopoverPlacement.h"
#include "app/TrayShell.h"
#include "platform/CrashReporter.h"
#include "scanner/PortScanner.h"
#include "ui/PanelController.h"

#include "FakeStatusNotifierWatcher.h"
#include "LogCapture.h"
#include "PanelStores.h"
#include "PrivateSessionBus.h"
#include "RecordingNotifications.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Kestrum_UiPlugin)

namespace {

// Starts may be slow on a busy machine; these are bounds, not expectations.
constexpr int generousMs = 60000;

const QString noTrayLine = QStringLiteral("⚠️ No system tray found: the panel opens as a window");
const QString trayCameLine = QStringLiteral("✅ A system tray appeared: the panel moves into it");
const QString trayWentLine = QStringLiteral("⚠️ The system tray went away: the panel opens as a window");

// An X server of the test's own on a free display, stopped with the object.
class XvfbDisplay
{
public:
    XvfbDisplay()
    {
        // It names the display it picked on standard output.
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (m_server.waitForReadyRead(generousMs))
            m_name = QLatin1Char(':') + QString::fromLatin1(m_server.readLine()).trimmed();
    }
    ~XvfbDisplay()
    {
        m_server.terminate();
        m_server.waitForFinished();
    }
    [[nodiscard]] QString name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};

// A program on the X display and the private bus, its output in a file, ended with the object.
class DesktopProgram
{
public:
    DesktopProgram(const QString &program, const QString &log, const QProcessEnvironment &environment)
        : m_log(log)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(log);
        m_process.setStandardErrorFile(log, QIODevice::Append);
        m_process.start(program, QStringList{});
    }
    ~DesktopProgram()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(generousMs))
            m_process.kill();
        m_process.waitForFinished();
    }
    [[nodiscard]] QString output() const
    {
        QFile file(m_log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    [[nodiscard]] bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QString m_log;
};

// A watcher with its tray on a thread of its own, as the desktop's runs in a process of its own: the launch asks
// it and waits for the answer, which a watcher on the test's thread could not give meanwhile.
class WatcherThread
{
public:
    WatcherThread()
        : m_watcher(new FakeStatusNotifierWatcher(true))
    {
        m_watcher->moveToThread(&m_thread);
        // Deleted on its own thread, as it ends: the bus relays even its last signal from there.
        QObject::connect(&m_thread, &QThread::finished, m_watcher, &QObject::deleteLater);
        m_thread.start();
    }
    ~WatcherThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    WatcherThread(const WatcherThread &) = delete;
    WatcherThread &operator=(const WatcherThread &) = delete;

    // Exported from its own thread, where the bus's relays of its signals must live too.
    bool publish(const QDBusConnection &connection)
    {
        bool published = false;
        QMetaObject::invokeMethod(
            m_watcher, [&] { published = m_watcher->publish(connection); }, Qt::BlockingQueuedConnection);
        return published;
    }

private:
    QThread m_thread;
    FakeStatusNotifierWatcher *m_watcher;
};

// Whether a window of kestrum sits inside tint2's window: the icon docked in the X tray.
bool dockedInTint2(const QString &display)
{
    QProcess xwininfo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    xwininfo.setProcessEnvironment(environment);
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!xwininfo.waitForFinished(generousMs))
        return false;
    qsizetype tint2Depth = -1;
    const QRegularExpression indent(QStringLiteral("^ *"));
    for (const QString &line : QString::fromUtf8(xwininfo.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const qsizetype depth = indent.match(line).capturedLength();
        if (line.contains(QLatin1String("(\"tint2\" \"Tint2\")"))) {
            tint2Depth = depth;
            continue;
        }
        if (tint2Depth >= 0 && depth <= tint2Depth)
            tint2Depth = -1;
        if (tint2Depth >= 0 && line.contains(QLatin1String("(\"kestrum\" \"kestrum\")")))
            return true;
    }
    return false;
}

// The entries of a dbusmenu layout's first level as "id label", or "id separator".
QStringList menuLabels(const QVariant &reply)
{
    QStringList entries;
    const QDBusArgument layout = qvariant_cast<QDBusArgument>(reply);
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const QDBusArgument entry = qvariant_cast<QDBusArgument>(child.variant());
        QVariantMap entryProperties;
        entry.beginStructure();
        entry >> id >> entryProperties;
        entry.endStructure();
        entries << QStringLiteral("%1 %2").arg(id).arg(
            entryProperties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                ? QStringLiteral("separator")
                : entryProperties.value(QStringLiteral("label")).toString());
    }
    layout.endArray();
    layout.endStructure();
    return entries;
}

} // namespace

class TestTrayShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // On a screen at scale 2 the tray asks for twice the pixels: they are drawn from the artwork at that
    // size, not a small picture blown up.
    void trayIconSharpAtScale2()
    {
        const QString artwork = TrayShellSetup().trayArtwork;
        const QPixmap drawn = QIcon(artwork).pixmap(QSize(22, 22), 2.0);
        QCOMPARE(drawn.size(), QSize(44, 44));
        QImage direct(44, 44, QImage::Format_ARGB32_Premultiplied);
        direct.fill(Qt::transparent);
        QPainter painter(&direct);
        QSvgRenderer(artwork).render(&painter);
        painter.end();
        const QImage icon = drawn.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        int differing = 0;
        for (int y = 0; y < 44; ++y)
            for (int x = 0; x < 44; ++x)
                differing += qAbs(qAlpha(icon.pixel(x, y)) - qAlpha(direct.pixel(x, y))) > 16;
        QVERIFY2(differing < 20, qPrintable(QStringLiteral("%1 pixels differ").arg(differing)));
    }

    void init()
    {
        m_stores = std::make_unique<PanelStores>();
        m_stores->settings.setHasCompletedWelcome(true);
        m_scanner = m_stores->makeScanner(&m_usage);
        m_panel = std::make_unique<PanelController>(m_stores->services(*m_scanner));
        m_crashReporter = std::make_unique<CrashReporter>(QString(), m_stores->dir.filePath(QStringLiteral("crashes")));
        m_usage.updates.clear();
    }

    void cleanup()
    {
        // A scan the settings started must end before its scanner goes.
        QTRY_VERIFY_WITH_TIMEOUT(!m_scanner->isScanning(), 10000);
        m_panel.reset();
        m_scanner.reset();
    }

    void clickingTwiceOpensAndCloses()
    {
        LogCapture log;
        auto shell = makeShell();
        shell->launch();
        QVERIFY(shell->hasTray());
        QVERIFY(!shell->isPanelShown());
        QCOMPARE(log.count(QStringLiteral("✅ Trayicon found, size: (22.0, 22.0)")), 1);
        // The controller's own work on an opening: the announcement check.
        QSignalSpy opened(m_panel.get(), &PanelController::announcementCheckFinished);

        shell->togglePopover();
        QVERIFY(shell->isPanelShown());
        QCOMPARE(shell->panelWindow()->size(), QSize(350, 380));
        QCOMPARE(opened.count(), 1);
        // Applying the settings on appearance reports the notifications switch too; the opening is the bare update.
        const RecordingUsage::Update opening(std::nullopt, std::nullopt, std::nullopt);
        QCOMPARE(m_usage.updates.count(opening), 1);
        QCOMPARE(log.linesStartingWith(QStringLiteral("Popover shown with bounds: (0.0, 0.0, ")).size(), 1);

        // "View" on a notification while the panel is up: brought forward, nothing of the opening again.
        shell->openPanel();
        QVERIFY(shell->isPanelShown());
        QCOMPARE(opened.count(), 1);
        QCOMPARE(m_usage.updates.count(opening), 1);

        shell->togglePopover();
        QVERIFY(!shell->isPanelShown());
        QCOMPARE(opened.count(), 1);
        QCOMPARE(m_usage.updates.count(opening), 1);
    }

    void reanchorWhileClosedOnlyLogs()
    {
        LogCapture log;
        auto shell = makeShell();
        shell->launch();
        Q_EMIT m_panel->reanchorRequested();
        QTRY_COMPARE(log.count(QStringLiteral("🔄 Re-anchoring popover")), 1);
        QVERIFY(!shell->isPanelShown());
    }

    void missingArtworkShowsText()
    {
        LogCapture log;
        auto shell = makeShell(QStringLiteral(":/no/such/Trayicon.svg"));
        shell->launch();
        QCOMPARE(log.count(QStringLiteral("❌ Trayicon not found")), 1);
        QCOMPARE(shell->trayTitle(), QStringLiteral("KT"));
        QVERIFY(!shell->trayIconImage().isNull());
        shell->togglePopover();
        QVERIFY(shell->isPanelShown());
    }

    void withoutTrayThePanelIsAWindow()
    {
        LogCapture log;
        TrayShellSetup setup;
        setup.useTray = false;
        TrayShell shell(*m_panel, m_usage, setup);
        shell.launch();
        QVERIFY(!shell.hasTray());
        QVERIFY(shell.isPanelShown());
        QCOMPARE(log.count(QStringLiteral("⚠️ No system tray found: the panel opens as a window")), 1);
        QVERIFY(!(shell.panelWindow()->flags() & Qt::FramelessWindowHint));
        // A small window of one size: titled, never maximised.
        QCOMPARE(shell.panelWindow()->title(), QStringLiteral("Kestrum"));
        QVERIFY(!(shell.panelWindow()->flags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(shell.panelWindow()->minimumSize(), QSize(350, 380));
        QCOMPARE(shell.panelWindow()->maximumSize(), QSize(350, 380));
    }

    // A tray that registers after the app (GNOME's extension, two seconds after login) takes the panel in: the
    // icon is made, the window mode ends, and the icon opens the panel from then on. The watcher may come with
    // its tray or before it.
    void aLateTrayTakesThePanelIn_data()
    {
        QTest::addColumn<bool>("hostAtOnce");
        QTest::newRow("watcher with its tray") << true;
        QTest::newRow("watcher, then its tray") << false;
    }

    void aLateTrayTakesThePanelIn()
    {
        QFETCH(bool, hostAtOnce);
        PrivateSessionBus bus;
        QVERIFY2(!bus.address().isEmpty(), "dbus-daemon did not start");
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        LogCapture log;
        TrayShellSetup setup;
        setup.crashReporter = m_crashReporter.get();
        setup.trayBus = QDBusConnection::connectToBus(bus.address(), tag + QStringLiteral("-shell"));
        auto shell = std::make_unique<TrayShell>(*m_panel, m_usage, setup);
        shell->launch();
        QVERIFY(!shell->hasTray());
        QVERIFY(shell->isPanelShown());
        QCOMPARE(log.count(noTrayLine), 1);

        FakeStatusNotifierWatcher watcher(hostAtOnce);
        QVERIFY(watcher.publish(QDBusConnection::connectToBus(bus.address(), tag + QStringLiteral("-watcher"))));
        if (!hostAtOnce) {
            QTRY_COMPARE(log.count(QStringLiteral("ℹ️ A tray watcher is on the session bus, without a tray yet")), 1);
            QVERIFY(!shell->hasTray());
            QVERIFY(shell->isPanelShown());
            watcher.registerHost();
        }
        QTRY_VERIFY_WITH_TIMEOUT(shell->hasTray(), generousMs);
        QCOMPARE(log.count(trayCameLine), 1);
        QVERIFY(!shell->isPanelShown());
        QVERIFY(shell->panelWindow()->flags() & Qt::FramelessWindowHint);
        QVERIFY(!shell->trayIconImage().isNull());

        // What the tray sees: our item, registered by its name, with its icon, and a menu that opens the panel
        // and quits; the tray's clicks, left and middle, toggle the panel.
        QTRY_COMPARE(watcher.registeredItems().size(), 1);
        const QString item = watcher.registeredItems().constFirst();
        QVERIFY2(item.startsWith(QLatin1Char(':')), qPrintable(item));
        // A watcher that drops the living item gets it again, once.
        watcher.dropItem(item);
        QTRY_COMPARE(watcher.registeredItems(), QStringList{item});
        QCOMPARE(log.count(QStringLiteral("🔄 The tray dropped the icon: registering it again")), 1);
        const QDBusConnection tray(tag + QStringLiteral("-watcher"));
        const auto ask = [&](const QString &path, const QString &interface, const QString &method,
                             const QVariantList &arguments) {
            QDBusMessage call = QDBusMessage::createMethodCall(item, path, interface, method);
            call.setArguments(arguments);
            // The item answers from this thread: the wait must run its events.
            return tray.call(call, QDBus::BlockWithGui, generousMs);
        };
        const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
        const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
        const QDBusMessage properties = ask(QStringLiteral("/StatusNotifierItem"),
                                            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"),
                                            {itemInterface});
        QCOMPARE(properties.type(), QDBusMessage::ReplyMessage);
        const QVariantMap itemProperties = qdbus_cast<QVariantMap>(properties.arguments().constFirst());
        QCOMPARE(itemProperties.value(QStringLiteral("Id")).toString(), QStringLiteral("kestrum"));
        QCOMPARE(itemProperties.value(QStringLiteral("Title")).toString(), QStringLiteral("Kestrum"));
        QCOMPARE(qvariant_cast<QDBusObjectPath>(itemProperties.value(QStringLiteral("Menu"))).path(),
                 QStringLiteral("/MenuBar"));
        QVERIFY(!itemProperties.value(QStringLiteral("ItemIsMenu")).toBool());
        QVERIFY(itemProperties.contains(QStringLiteral("IconPixmap")));

        const QDBusMessage layout = ask(QStringLiteral("/MenuBar"), menuInterface, QStringLiteral("GetLayout"),
                                        {0, -1, QStringList()});
        QCOMPARE(layout.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(menuLabels(layout.arguments().value(1)),
                 QStringList({QStringLiteral("1 Open Kestrum"), QStringLiteral("2 separator"),
                              QStringLiteral("3 Quit Kestrum")}));

        QCOMPARE(ask(QStringLiteral("/StatusNotifierItem"), itemInterface, QStringLiteral("Activate"), {1100, 14}).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_VERIFY(shell->isPanelShown());
        ask(QStringLiteral("/StatusNotifierItem"), itemInterface, QStringLiteral("SecondaryActivate"), {1100, 14});
        QTRY_VERIFY(!shell->isPanelShown());
        ask(QStringLiteral("/MenuBar"), menuInterface, QStringLiteral("Event"),
            {1, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        QTRY_VERIFY(shell->isPanelShown());
        // Another tray's menu dropping and going (a right click anywhere but GNOME Shell) leaves the panel be.
        ask(QStringLiteral("/MenuBar"), menuInterface, QStringLiteral("Event"),
            {0, QStringLiteral("opened"), QVariant::fromValue(QDBusVariant(0)), 0u});
        ask(QStringLiteral("/MenuBar"), menuInterface, QStringLiteral("Event"),
            {0, QStringLiteral("closed"), QVariant::fromValue(QDBusVariant(0)), 0u});
        QTest::qWait(600);
        QVERIFY(shell->isPanelShown());
        // An open panel is only brought forward by the menu.
        ask(QStringLiteral("/MenuBar"), menuInterface, QStringLiteral("Event"),
            {1, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        QTest::qWait(50);
        QVERIFY(shell->isPanelShown());
        shell->togglePopover();
        QVERIFY(!shell->isPanelShown());
    }

    // A tray that goes later in the session (its process or the shell extension restarts, and the watcher's name
    // loses its owner) gives the panel back as a window, open; the next tray takes it in again.
    void aTrayThatGoesGivesThePanelBack_data()
    {
        QTest::addColumn<bool>("trayAtLaunch");
        QTest::addColumn<bool>("ownerLeavesTheBus"); // or only gives up the watcher's name
        QTest::newRow("tray at launch, its watcher leaves the bus") << true << true;
        QTest::newRow("late tray, its watcher gives up its name") << false << false;
    }

    void aTrayThatGoesGivesThePanelBack()
    {
        QFETCH(bool, trayAtLaunch);
        QFETCH(bool, ownerLeavesTheBus);
        PrivateSessionBus bus;
        QVERIFY2(!bus.address().isEmpty(), "dbus-daemon did not start");
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString watcherConnection = tag + QStringLiteral("-watcher");
        WatcherThread watcher;
        if (trayAtLaunch)
            QVERIFY(watcher.publish(QDBusConnection::connectToBus(bus.address(), watcherConnection)));

        LogCapture log;
        TrayShellSetup setup;
        setup.crashReporter = m_crashReporter.get();
        setup.trayBus = QDBusConnection::connectToBus(bus.address(), tag + QStringLiteral("-shell"));
        auto shell = std::make_unique<TrayShell>(*m_panel, m_usage, setup);
        shell->launch();
        QCOMPARE(shell->hasTray(), trayAtLaunch);
        if (!trayAtLaunch) {
            QVERIFY(watcher.publish(QDBusConnection::connectToBus(bus.address(), watcherConnection)));
            QTRY_VERIFY_WITH_TIMEOUT(shell->hasTray(), generousMs);
        }
        shell->togglePopover();
        QVERIFY(shell->isPanelShown());

        if (ownerLeavesTheBus) {
            QDBusConnection::disconnectFromBus(watcherConnection);
        } else {
            QVERIFY(QDBusConnection(watcherConnection).unregisterService(QLatin1String("org.kde.StatusNotifierWatcher")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!shell->hasTray(), generousMs);
        QCOMPARE(log.count(trayWentLine), 1);
        QVERIFY(shell->isPanelShown());
        QVERIFY(!(shell->panelWindow()->flags() & Qt::FramelessWindowHint));
        // The window stands in for the icon: the panel's own close leaves it open.
        m_panel->requestClose();
        QVERIFY(shell->isPanelShown());

        WatcherThread next;
        QVERIFY(next.publish(QDBusConnection::connectToBus(bus.address(), tag + QStringLiteral("-next-watcher"))));
        QTRY_VERIFY_WITH_TIMEOUT(shell->hasTray(), generousMs);
        QCOMPARE(log.count(trayCameLine), trayAtLaunch ? 1 : 2);
        QCOMPARE(log.count(trayWentLine), 1);
        QVERIFY(!shell->isPanelShown());
        QVERIFY(shell->panelWindow()->flags() & Qt::FramelessWindowHint);
        shell->togglePopover();
        QVERIFY(shell->isPanelShown());
    }

    // The real program on a real X display: started without a tray, it moves into one that comes later,
    // through Qt's own tray code (which must not have been asked too early, or it keeps saying no). When that
    // tray goes the panel is a window again, and the next tray takes it in again.
    void aTrayThatComesAndGoesCarriesTheProgram_data()
    {
        QTest::addColumn<bool>("xTray");
        QTest::newRow("status notifier watcher") << false;
        QTest::newRow("X tray manager") << true;
    }

    void aTrayThatComesAndGoesCarriesTheProgram()
    {
        QFETCH(bool, xTray);
        QStringList tools{QStringLiteral("Xvfb")};
        if (xTray)
            tools << QStringLiteral("tint2") << QStringLiteral("xwininfo");
        for (const QString &tool : tools)
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));

        PrivateSessionBus bus;
        QVERIFY2(!bus.address().isEmpty(), "dbus-daemon did not start");
        XvfbDisplay display;
        QVERIFY2(!display.name().isEmpty(), "Xvfb did not start");
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *folder : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            environment.insert(QLatin1String(folder), home.filePath(QLatin1String(folder)));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("XAUTHORITY"));

        DesktopProgram kestrum(qEnvironmentVariable("KESTRUM_BINARY"), home.filePath(QStringLiteral("kestrum.log")),
                               environment);
        QTRY_VERIFY2_WITH_TIMEOUT(kestrum.output().contains(noTrayLine), qPrintable(kestrum.output()), generousMs);

        for (int round = 1; round <= 2; ++round) {
            const QString name = QStringLiteral("program-watcher-%1").arg(round);
            FakeStatusNotifierWatcher watcher(true);
            std::unique_ptr<DesktopProgram> tint2;
            if (xTray) {
                // Its default configuration, written into the private config folder, has a tray.
                tint2 = std::make_unique<DesktopProgram>(
                    QStringLiteral("tint2"), home.filePath(QStringLiteral("tint2-%1.log").arg(round)), environment);
            } else {
                QVERIFY(watcher.publish(QDBusConnection::connectToBus(bus.address(), name)));
            }
            QTRY_VERIFY2_WITH_TIMEOUT(kestrum.output().count(trayCameLine) == round, qPrintable(kestrum.output()),
                                      generousMs);
            if (xTray)
                QTRY_VERIFY_WITH_TIMEOUT(dockedInTint2(display.name()), generousMs);
            else
                QTRY_COMPARE_WITH_TIMEOUT(watcher.registeredItems().size(), 1, generousMs);
            QVERIFY(kestrum.running());
            QCOMPARE(kestrum.output().count(trayWentLine), round - 1);
            if (round == 2)
                break;

            // The tray's process ends.
            if (xTray)
                tint2.reset();
            else
                QDBusConnection::disconnectFromBus(name);
            QTRY_VERIFY2_WITH_TIMEOUT(kestrum.output().contains(trayWentLine), qPrintable(kestrum.output()),
                                      generousMs);
            QVERIFY(kestrum.running());
        }
    }

    // Over a table of screens, tray edges and what the tray told: the icon's rectangle, the click, or nothing.
    void placement_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QPoint>("click");
        QTest::addColumn<QPoint>("expected");
        const QRect whole(0, 0, 1280, 800);
        const QRect topBar(0, 32, 1280, 768);
        const QRect bottomBar(0, 0, 1280, 760);
        const QRect topBarAndDock(64, 32, 1216, 768);
        const QPoint none(-1, -1);
        QTest::newRow("icon in a top bar: centred under it") << whole << QRect(600, 0, 22, 22) << none << QPoint(435, 26);
        QTest::newRow("icon in a bottom bar: above it") << whole << QRect(600, 775, 22, 22) << none << QPoint(435, 391);
        QTest::newRow("icon at the right edge: kept on screen") << whole << QRect(1250, 0, 22, 22) << none << QPoint(930, 26);
        QTest::newRow("icon at the left edge: kept on screen") << whole << QRect(2, 0, 22, 22) << none << QPoint(0, 26);
        QTest::newRow("icon wins over the click") << topBar << QRect(600, 4, 22, 22) << QPoint(10, 10) << QPoint(435, 32);
        QTest::newRow("click in a top bar: under it, below the bar") << topBar << QRect() << QPoint(1100, 14) << QPoint(925, 32);
        QTest::newRow("click in a bottom bar: above it") << bottomBar << QRect() << QPoint(640, 780) << QPoint(465, 380);
        QTest::newRow("click at the right end of the bar") << topBar << QRect() << QPoint(1270, 10) << QPoint(930, 32);
        QTest::newRow("nothing told, no bars: top-right") << whole << QRect() << none << QPoint(926, 4);
        QTest::newRow("nothing told, top bar: under it, right") << topBar << QRect() << none << QPoint(926, 36);
        QTest::newRow("nothing told, bottom bar: above it, right") << bottomBar << QRect() << none << QPoint(926, 376);
        QTest::newRow("nothing told, top bar and a left dock: the bar") << topBarAndDock << QRect() << none << QPoint(926, 36);
        QTest::newRow("nothing told, a left panel only: top-left") << QRect(48, 0, 1232, 800) << QRect() << none << QPoint(52, 4);
        QTest::newRow("nothing told, a right panel only: top-right") << QRect(0, 0, 1232, 800) << QRect() << none << QPoint(878, 4);
    }

    void placement()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, icon);
        QFETCH(QPoint, click);
        QFETCH(QPoint, expected);
        TrayAnchor anchor{icon, click == QPoint(-1, -1) ? std::nullopt : std::optional<QPoint>(click)};
        QCOMPARE(popoverPosition(anchor, QRect(0, 0, 1280, 800), available, QSize(350, 380)), expected);
    }

private:
    std::unique_ptr<TrayShell> makeShell(const QString &artwork = QStringLiteral(":/kestrum/Trayicon.svg"))
    {
        TrayShellSetup setup;
        setup.trayArtwork = artwork;
        setup.crashReporter = m_crashReporter.get();
        setup.requireTrayHost = false;
        return std::make_unique<TrayShell>(*m_panel, m_usage, setup);
    }

    std::unique_ptr<PanelStores> m_stores;
    std::unique_ptr<PortScanner> m_scanner;
    std::unique_ptr<PanelController> m_panel;
    std::unique_ptr<CrashReporter> m_crashReporter;
    RecordingUsage m_usage;
};

QTEST_MAIN(TestTrayShell)
#include "tst_trayshell.moc"
