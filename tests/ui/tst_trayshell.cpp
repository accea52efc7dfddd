#include "app/PopoverPlacement.h"
#include "app/TrayShell.h"
#include "core/PanelEvents.h"
#include "platform/CrashReporter.h"
#include "scanner/PortScanner.h"
#include "ui/PanelController.h"

#include "LogCapture.h"
#include "PanelStores.h"
#include "RecordingNotifications.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Kestrum_UiPlugin)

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
        m_events = &m_stores->events;
        m_panel = std::make_unique<PanelController>(m_stores->services(*m_scanner));
        m_crashReporter = std::make_unique<CrashReporter>(QString(), m_stores->dir.filePath(QStringLiteral("crashes")));
        m_usage.updates.clear();
    }

    void cleanup()
    {
        // A scan the settings started must end before its scanner goes.
        QTRY_VERIFY_WITH_TIMEOUT(!m_scanner->isRunningScan(), 10000);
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
        QSignalSpy opened(m_events, &PanelEvents::popoverDidShow);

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
        m_events->post(QStringLiteral("PopoverShouldReanchor"));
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
        QVERIFY(!shell->trayIcon()->icon().isNull());
        shell->togglePopover();
        QVERIFY(shell->isPanelShown());
    }

    void withoutTrayThePanelIsAWindow()
    {
        LogCapture log;
        TrayShellSetup setup;
        setup.useTray = false;
        TrayShell shell(*m_panel, *m_events, m_usage, setup);
        shell.launch();
        QVERIFY(!shell.hasTray());
        QVERIFY(shell.isPanelShown());
        QCOMPARE(log.count(QStringLiteral("⚠️ No system tray found: the panel opens as a window")), 1);
        QVERIFY(!(shell.panelWindow()->flags() & Qt::FramelessWindowHint));
    }

    void placement_data()
    {
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QPoint>("expected");
        const QRect screen(0, 0, 1280, 800);
        QTest::newRow("top bar, centred under the icon") << QRect(600, 0, 22, 22) << QPoint() << QPoint(435, 26);
        QTest::newRow("bottom bar, above the icon") << QRect(600, 775, 22, 22) << QPoint() << QPoint(435, 391);
        QTest::newRow("right edge, kept on screen") << QRect(1250, 0, 22, 22) << QPoint() << QPoint(930, 26);
        QTest::newRow("left edge, kept on screen") << QRect(2, 0, 22, 22) << QPoint() << QPoint(0, 26);
        QTest::newRow("no icon geometry, at the pointer") << QRect() << QPoint(400, 300) << QPoint(225, 304);
        QTest::newRow("pointer near the bottom") << QRect() << QPoint(400, 790) << QPoint(225, 420);
    }

    void placement()
    {
        QFETCH(QRect, icon);
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, expected);
        QCOMPARE(popoverPosition(icon, QRect(0, 0, 1280, 800), QSize(350, 380), pointer), expected);
    }

private:
    std::unique_ptr<TrayShell> makeShell(const QString &artwork = QStringLiteral(":/kestrum/Trayicon.svg"))
    {
        TrayShellSetup setup;
        setup.trayArtwork = artwork;
        setup.crashReporter = m_crashReporter.get();
        setup.requireTrayHost = false;
        return std::make_unique<TrayShell>(*m_panel, *m_events, m_usage, setup);
    }

    std::unique_ptr<PanelStores> m_stores;
    std::unique_ptr<PortScanner> m_scanner;
    PanelEvents *m_events = nullptr;
    std::unique_ptr<PanelController> m_panel;
    std::unique_ptr<CrashReporter> m_crashReporter;
    RecordingUsage m_usage;
};

QTEST_MAIN(TestTrayShell)
#include "tst_trayshell.moc"
