#include "KilledPortHistory.h"
#include "LaunchAtLoginManager.h"
#include "LogCapture.h"
#include "PanelController.h"
#include "PanelEvents.h"
#include "PortLabelManager.h"
#include "PanelStores.h"
#include "PortScanner.h"
#include "RecordingNotifications.h"
#include "Preferences.h"
#include "Settings.h"
#include "Sleep.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace std::chrono_literals;

namespace {

PortInfo port(qint64 pid, qint64 number, const QString &command = QStringLiteral("node"))
{
    PortInfo info;
    info.id = makeRecordId();
    info.command = command;
    info.pid = pid;
    info.port = number;
    return info;
}

} // namespace

class TestPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_stores = std::make_unique<PanelStores>();
        m_preferences = &m_stores->preferences;
        m_settings = &m_stores->settings;
        m_scanner = m_stores->makeScanner();
        m_events = std::make_unique<PanelEvents>();
        m_terminated = 0;
        m_quitReportDuration = 0ms;
        m_nextNotification.reset();
        PanelSetup setup = m_stores->panelSetup(m_events.get());
        setup.terminate = [this] { ++m_terminated; };
        setup.sendQuitReport = [this]() -> QCoro::Task<bool> {
            co_await sleepFor(m_quitReportDuration);
            co_return true;
        };
        setup.fetchNextNotification = [this]() -> QCoro::Task<std::optional<AppNotification>> {
            co_return m_nextNotification;
        };
        m_notifications = std::make_unique<RecordingNotifications>();
        m_notifications->status = NotificationCenter::Authorized;
        setup.notifications = m_notifications.get();
        m_opened.clear();
        setup.openUrl = [this](const QUrl &url) { m_opened.append(url.toString()); };
        setup.useDeploymentUrls = false;
        setup.websiteUrl = QStringLiteral("https://kestrum.example/");
        setup.bugReportUrl = QStringLiteral("not a url ::");
        setup.donationUrl = QString();
        m_panel = std::make_unique<PanelController>(*m_scanner, setup);
    }

    void cleanup()
    {
        // A scan the settings started must end before its scanner goes.
        QTRY_VERIFY_WITH_TIMEOUT(!m_scanner->isRunningScan(), 10000);
        m_panel.reset();
        m_scanner.reset();
    }

    void copiesOneSecondApart()
    {
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        m_panel->copyToClipboard(QStringLiteral("3000"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("3000"));
        QCOMPARE(m_panel->copyStatusMessage(), QStringLiteral("Copied: 3000"));
        QTest::qWait(1000);
        m_panel->copyToClipboard(QStringLiteral("41230"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("41230"));
        QCOMPARE(m_panel->copyStatusMessage(), QStringLiteral("Copied: 41230"));
        QCOMPARE(log.count(QStringLiteral("📋 Copied to clipboard: 41230")), 1);

        // The first copy's timer clears the later notice, about 2 s after the first copy.
        QTRY_COMPARE_WITH_TIMEOUT(m_panel->copyStatusMessage(), QString(), 3000);
        QVERIFY2(clock.elapsed() < 2900, qPrintable(QString::number(clock.elapsed())));
    }

    void killConfirmedReanchorsOnceCancelledNot()
    {
        QSignalSpy reanchor(m_events.get(), &PanelEvents::popoverShouldReanchor);
        LogCapture log;

        m_panel->portKill(port(4242, 3000));
        QCOMPARE(log.count(QStringLiteral("🚀 Showing kill confirmation for port: 3000")), 1);
        QVERIFY(m_panel->showConfirmDialog());
        QCOMPARE(m_panel->processToKill().value<PortInfo>().pid, 4242);
        m_panel->cancelKill();
        QVERIFY(!m_panel->showConfirmDialog());
        QVERIFY(!m_panel->processToKill().isValid());
        QCOMPARE(reanchor.count(), 0);

        m_panel->portKill(port(4242, 3000));
        m_panel->confirmKill();
        QVERIFY(!m_panel->showConfirmDialog());
        QVERIFY(!m_panel->processToKill().isValid());
        QCOMPARE(reanchor.count(), 1);
    }

    void highlightLogOnlyForListedPort_data()
    {
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<bool>("logged");
        QTest::newRow("listed") << qint64(4242) << qint64(3000) << true;
        QTest::newRow("pid of another port") << qint64(4242) << qint64(8080) << false;
        QTest::newRow("not listed") << qint64(9999) << qint64(3000) << false;
    }

    void highlightLogOnlyForListedPort()
    {
        QFETCH(qint64, pid);
        QFETCH(qint64, port);
        QFETCH(bool, logged);
        m_scanner->portsModel()->setPorts({::port(4242, 3000), ::port(5000, 8080)});
        LogCapture log;
        m_scanner->highlightPort(pid, port);
        QTRY_COMPARE(m_scanner->highlightedPortKey(), PortInfo::portKey(pid, port));
        QCOMPARE(log.linesStartingWith(QStringLiteral("📍")),
                 logged ? QStringList{QStringLiteral("📍 Highlighting port: %1").arg(port)} : QStringList());
    }

    void quitWaitsForReportAndOneSecond_data()
    {
        QTest::addColumn<int>("reportMs");
        QTest::addColumn<int>("atLeastMs");
        QTest::newRow("report ends at once") << 0 << 1000;
        QTest::newRow("report takes 3 s") << 3000 << 3000;
    }

    void quitWaitsForReportAndOneSecond()
    {
        QFETCH(int, reportMs);
        QFETCH(int, atLeastMs);
        m_quitReportDuration = std::chrono::milliseconds(reportMs);
        QElapsedTimer clock;
        clock.start();
        m_panel->quit();
        QTRY_COMPARE_WITH_TIMEOUT(m_terminated, 1, atLeastMs + 3000);
        // Timers may fire up to 5 % early.
        QVERIFY2(clock.elapsed() >= atLeastMs * 0.95 - 20, qPrintable(QString::number(clock.elapsed())));
        QTest::qWait(200);
        QCOMPARE(m_terminated, 1);
    }

    void firstAppearanceWelcomesLaterOnesLoad()
    {
        m_preferences->setValue(QLatin1String(Settings::notificationsEnabledKey), false);
        m_panel->appear();
        // The stored settings reach the scanner.
        QVERIFY(!m_scanner->notificationsEnabled());
        QVERIFY(!m_panel->showInitialLoader());
        QVERIFY(!m_panel->showWelcomeScreen());
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->showWelcomeScreen(), 1000);

        // Confirming the welcome starts the three-step loader.
        QStringList messages;
        connect(m_panel.get(), &PanelController::loaderMessageChanged, this,
                [&] { messages.append(m_panel->loaderMessage()); });
        m_settings->setHasCompletedWelcome(true);
        QVERIFY(m_panel->showInitialLoader());
        QTRY_VERIFY_WITH_TIMEOUT(!m_panel->showInitialLoader(), 5000);
        QCOMPARE(messages, PanelController::loaderMessages());

        m_panel->appear();
        QVERIFY(m_panel->showInitialLoader());
        QCOMPARE(m_panel->loaderMessage(), QStringLiteral("Scanning"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_panel->showInitialLoader(), 5000);
    }

    void announcementCheckShowsOrRemoves()
    {
        QSignalSpy checked(m_panel.get(), &PanelController::announcementCheckFinished);
        AppNotification notice;
        notice.id = 7;
        notice.title = QStringLiteral("Update");
        m_nextNotification = notice;
        m_events->post(QStringLiteral("PopoverDidShow"));
        QTRY_COMPARE(checked.count(), 1);
        QVERIFY(m_panel->showNotificationOverlay());
        QCOMPARE(m_panel->currentNotification().value<AppNotification>().id, 7);

        m_nextNotification.reset();
        m_events->post(QStringLiteral("PopoverDidShow"));
        QTRY_COMPARE(checked.count(), 2);
        QVERIFY(!m_panel->showNotificationOverlay());
        QVERIFY(!m_panel->currentNotification().isValid());
    }

    void notificationsDeniedTurnsTheSwitchOff()
    {
        m_settings->setNotificationsEnabled(true);
        m_scanner->setNotificationsEnabled(true);
        m_panel->resetNotificationStatus();
        QCOMPARE(m_panel->systemNotificationStatus(), -1);

        m_notifications->status = NotificationCenter::Denied;
        m_panel->refreshNotificationStatus();
        QTRY_COMPARE(m_panel->systemNotificationStatus(), int(NotificationCenter::Denied));
        QCOMPARE(m_preferences->value(QLatin1String(Settings::notificationsEnabledKey)), QVariant(false));
        QVERIFY(!m_scanner->notificationsEnabled());

        // Allowed again: the status follows, the stored choice is the user's to make.
        m_notifications->status = NotificationCenter::Authorized;
        m_panel->refreshNotificationStatus();
        QTRY_COMPARE(m_panel->systemNotificationStatus(), int(NotificationCenter::Authorized));
        QVERIFY(!m_settings->notificationsEnabled());
    }

    void switchingNotificationsOnEnablesAutoScan()
    {
        m_settings->setAutoScanEnabled(false);
        m_settings->setNotificationsEnabled(false);
        m_panel->setNotificationsFromSwitch(true);
        QCOMPARE(m_preferences->value(QLatin1String(Settings::autoScanEnabledKey)), QVariant(true));
        QCOMPARE(m_preferences->value(QLatin1String(Settings::notificationsEnabledKey)), QVariant(true));
        QVERIFY(m_scanner->notificationsEnabled());

        m_panel->setNotificationsFromSwitch(false);
        QCOMPARE(m_preferences->value(QLatin1String(Settings::autoScanEnabledKey)), QVariant(true));
        QVERIFY(!m_scanner->notificationsEnabled());
    }

    void linksOpenOnlyValidAddresses()
    {
        m_panel->openLink(QStringLiteral("website"));
        m_panel->openLink(QStringLiteral("bugReport"));
        m_panel->openLink(QStringLiteral("donation"));
        QCOMPARE(m_opened, QStringList{QStringLiteral("https://kestrum.example/")});
    }

    void announcementRouting_data()
    {
        using Type = AppNotification::Type;
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("withFields");
        QTest::addColumn<QVariantMap>("expected");
        const auto route = [](std::initializer_list<std::pair<const char *, QVariant>> values) {
            QVariantMap map{{QStringLiteral("notificationId"), qint64(5)}, {QStringLiteral("title"), QStringLiteral("T")}};
            for (const auto &[key, value] : values)
                map.insert(QLatin1String(key), value);
            return map;
        };
        QTest::newRow("bug report, defaults") << int(Type::bugReport) << false
            << route({{"overlay", QStringLiteral("BugReportOverlayView")}, {"message", QStringLiteral("D")},
                      {"actionText", QStringLiteral("Report")}, {"dismissable", true},
                      {"submitMessage", QStringLiteral("Bug report submitted successfully!")}});
        QTest::newRow("rating, defaults") << int(Type::rating) << false
            << route({{"overlay", QStringLiteral("RatingOverlayView")}, {"actionText", QStringLiteral("Rate")},
                      {"dismissable", false}, {"submitMessage", QStringLiteral("Thanks for the rating!")}});
        QTest::newRow("promotion with its own fields") << int(Type::promotions) << true
            << route({{"overlay", QStringLiteral("PromotionsOverlayView")}, {"message", QStringLiteral("D")},
                      {"image", QStringLiteral("img")}, {"actionText", QStringLiteral("Go")},
                      {"backLink", QStringLiteral("https://b")}, {"dismissable", false}});
        QTest::newRow("forced update is never dismissable") << int(Type::appUpdateForced) << true
            << route({{"overlay", QStringLiteral("AppUpdateForcedOverlayView")}, {"message", QStringLiteral("D")},
                      {"actionText", QStringLiteral("Go")}, {"backLink", QStringLiteral("https://b")},
                      {"dismissable", false}});
        QTest::newRow("update info is always dismissable") << int(Type::appUpdateInfo) << true
            << route({{"overlay", QStringLiteral("AppUpdateInfoOverlayView")}, {"message", QStringLiteral("D")},
                      {"actionText", QStringLiteral("Go")}, {"backLink", QStringLiteral("https://b")},
                      {"dismissable", true}});
        QTest::newRow("unknown shows nothing") << int(Type::unknown) << false << route({{"overlay", QString()}});
    }

    void announcementRouting()
    {
        QFETCH(int, type);
        QFETCH(bool, withFields);
        QFETCH(QVariantMap, expected);
        AppNotification notice;
        notice.id = 5;
        notice.title = QStringLiteral("T");
        notice.description = QStringLiteral("D");
        notice.type = AppNotification::Type(type);
        if (withFields) {
            notice.image = QStringLiteral("img");
            notice.actionText = QStringLiteral("Go");
            notice.backLink = QStringLiteral("https://b");
            notice.dismissable = false;
        }
        QCOMPARE(PanelController::routeFor(notice), expected);
    }

private:
    std::unique_ptr<RecordingNotifications> m_notifications;
    QStringList m_opened;
    std::unique_ptr<PanelStores> m_stores;
    Preferences *m_preferences = nullptr;
    Settings *m_settings = nullptr;
    std::unique_ptr<PortScanner> m_scanner;
    std::unique_ptr<PanelEvents> m_events;
    std::unique_ptr<PanelController> m_panel;
    int m_terminated = 0;
    std::chrono::milliseconds m_quitReportDuration{0};
    std::optional<AppNotification> m_nextNotification;
};

QTEST_MAIN(TestPanel)
#include "tst_panel.moc"
