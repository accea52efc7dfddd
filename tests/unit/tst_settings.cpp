/*
 * Qt Test cases that check three areas. The first is how Settings parses port ranges and scan
 * intervals, reads defaults from an empty or mistyped store, keeps the quiet list and signals
 * changes. The second is how applySettings carries those values into PortScanner, PortNotifier and
 * LaunchAtLoginManager. The third is how the launch moment keeps usage reports quiet. Each case
 * keys its own preference file and scanner paths off freshPath, so no case reads state stored by
 * another. Data-driven cases pair a _data slot, which declares columns and rows, with the
 * same-named slot that fetches each row.
 */
#include "app/ApplySettings.h"
#include "core/NotificationCenter.h"
#include "scanner/PortNotifier.h"
#include "scanner/PortOwners.h"
#include "scanner/PortScanner.h"
#include "stores/LaunchAtLoginManager.h"
#include "stores/Preferences.h"
#include "stores/Settings.h"

#include "LogCapture.h"
#include "StoredPreferences.h"
#include "RecordingNotifications.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// One test object runs every slot in order and holds the temporary directory for the whole run, so
// every case's files share one root that is removed at the end.
class TestSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts freshPath calls; pre-incremented, so the first folder is case-1 and no two calls
    // return the same name.
    int m_case = 0;

    // Only joins a name onto the temporary directory and creates nothing, so each case starts from
    // a path with no file behind it.
    QString freshPath() { return m_dir.filePath(QStringLiteral("case-%1").arg(++m_case)); }

private Q_SLOTS:
    void portRange_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QVariant>("range"); // a PortRange, or invalid for none
        // Bounds must be distinct and ordered: 3000 to 3999 parses, while the equal and reversed
        // rows below are refused.
        QTest::newRow("3000 to 3999") << "3000" << "3999" << QVariant::fromValue(PortRange{3000, 3999});
        QTest::newRow("equal bounds") << "3000" << "3000" << QVariant();
        QTest::newRow("reversed") << "9000" << "3000" << QVariant();
        QTest::newRow("plus sign") << "+3000" << "4000" << QVariant::fromValue(PortRange{3000, 4000});
        // A minus sign is accepted, so -1 to 10 parses; no port-number limit is applied to the
        // range here.
        QTest::newRow("negative lower") << "-1" << "10" << QVariant::fromValue(PortRange{-1, 10});
        QTest::newRow("leading space") << " 3000" << "4000" << QVariant();
        QTest::newRow("trailing space") << "3000" << "4000 " << QVariant();
        QTest::newRow("empty upper") << "3000" << "" << QVariant();
        QTest::newRow("empty lower") << "" << "4000" << QVariant();
        // One past the qint64 maximum overflows and is refused, while the maximum itself in the
        // next row parses.
        QTest::newRow("past 64 bits") << "1" << "9223372036854775808" << QVariant();
        QTest::newRow("largest 64-bit") << "1" << "9223372036854775807"
                                        << QVariant::fromValue(PortRange{1, std::numeric_limits<qint64>::max()});
        // Only a single sign is taken, so "+-1" fails even though "+3000" parses.
        QTest::newRow("two signs") << "+-1" << "4000" << QVariant();
    }

    void portRange()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QVariant, range);
        const std::optional<PortRange> parsed = Settings::parsePortRange(from, to);
        // An invalid QVariant in the row means refusal, so presence must match validity before the
        // values are compared.
        QCOMPARE(parsed.has_value(), range.isValid());
        if (parsed)
            QCOMPARE(*parsed, range.value<PortRange>());
    }

    void interval_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds"); // 0 for "does not parse"
        QTest::newRow("2.5") << "2.5" << 2.5;
        QTest::newRow("5") << "5" << 5.0;
        // Exponent form parses, but hex, "inf" and unit suffixes below are refused, as is any
        // surrounding whitespace.
        QTest::newRow("exponent") << "1e1" << 10.0;
        QTest::newRow("plus sign") << "+2" << 2.0;
        QTest::newRow("point first") << ".5" << 0.5;
        QTest::newRow("trailing space") << "5 " << 0.0;
        QTest::newRow("leading space") << " 5" << 0.0;
        QTest::newRow("letters") << "abc" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("comma") << "2,5" << 0.0;
        QTest::newRow("hex") << "0x10" << 0.0;
        QTest::newRow("infinity word") << "inf" << 0.0;
        QTest::newRow("unit") << "5s" << 0.0;
    }

    void interval()
    {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        const std::optional<double> parsed = Settings::parseScanInterval(text);
        // Because 0 is the refusal sentinel, no row can expect a successful parse of zero.
        QCOMPARE(parsed.has_value(), seconds != 0.0);
        if (parsed)
            QCOMPARE(*parsed, seconds);
    }

    void defaultsOfAnEmptyStore()
    {
        Preferences preferences(freshPath() + "/preferences.json");
        Settings settings(preferences);
        // Each getter has its own default: empty strings for the range and name, "5" for the
        // interval as text, and true for auto-scan, notifications and the change gate.
        QCOMPARE(settings.userName(), QString());
        QCOMPARE(settings.hasCompletedWelcome(), false);
        QCOMPARE(settings.portRangeFrom(), QString());
        QCOMPARE(settings.portRangeTo(), QString());
        QCOMPARE(settings.autoScanEnabled(), true);
        QCOMPARE(settings.scanInterval(), "5");
        QCOMPARE(settings.notificationsEnabled(), true);
        QCOMPARE(settings.launchAtLogin(), false);
        QCOMPARE(settings.useChangeGate(), true);
        // Reading never writes a default.
        QVERIFY(!QFile::exists(preferences.path()));

        // A value of another type reads as the default.
        StoredPreferences::write(preferences.path(), {{"autoScanEnabled", QStringLiteral("no")}, {"scanInterval", 2.5}});
        // The stored string "no" is not coerced to a bool, and 2.5 is not coerced to text, so both
        // read back as defaults.
        QCOMPARE(settings.autoScanEnabled(), true);
        QCOMPARE(settings.scanInterval(), "5");
    }

    void applySettingsToTheScanner()
    {
        const QString folder = freshPath();
        Preferences preferences(folder + "/preferences.json");
        Settings settings(preferences);
        PortScannerSetup setup;
        // The only lsof candidate sits in a folder nothing creates, so any scan started here
        // cannot find the tool.
        setup.lsofCandidates = {folder + "/no-lsof"};
        PortScanner scanner(setup);
        NoNotificationCenter center;
        // Owner lookup is switched off so the notifier never needs process owners.
        PortOwners owners{PortOwnersSetup{.enabled = false}};
        PortNotifier notifier(center, preferences, scanner, owners);
        LaunchAtLoginManager launchAtLogin(XdgAutostart(folder + "/autostart/kestrum.desktop"), UsageReporter::none());
        settings.setLaunchAtLogin(true); // the system's answer wins

        // An empty store: no filter, auto-scan every 5 seconds, notifications on with a fresh baseline, the
        // change gate on.
        applySettings(settings, scanner, notifier, launchAtLogin);
        // QTRY polls the event loop until the condition holds, so the auto-scan timer may start
        // after applySettings returns.
        QTRY_VERIFY(scanner.isAutoScanRunning());
        QCOMPARE(scanner.autoScanInterval(), 5000ms);
        QVERIFY(!scanner.portRange());
        QVERIFY(notifier.notificationsEnabled());
        // Enabling notifications resets the baseline, so the next scan counts as the first.
        QVERIFY(scanner.isFirstScan());
        QVERIFY(scanner.changeGateEnabled());
        // The stored true was replaced with the manager's false, because the autostart file under
        // the fresh folder was never written.
        QCOMPARE(settings.launchAtLogin(), false);

        settings.setScanInterval("2.5");
        settings.setPortRangeFrom("+3000");
        settings.setPortRangeTo("4000");
        settings.setNotificationsEnabled(false);
        settings.setUseChangeGate(false);
        applySettings(settings, scanner, notifier, launchAtLogin);
        // 2.5 seconds becomes 2500 ms; the "+3000" lower bound is accepted as in the portRange
        // rows.
        QTRY_COMPARE(scanner.autoScanInterval(), 2500ms);
        QCOMPARE(scanner.portRange(), (PortRange{3000, 4000}));
        QVERIFY(!notifier.notificationsEnabled());
        QVERIFY(!scanner.changeGateEnabled());

        // "5 " fails to parse, so the interval falls back to the 5000 ms default instead of
        // keeping 2500. The empty upper bound clears the filter.
        settings.setScanInterval("5 ");
        settings.setPortRangeTo("");
        settings.setUseChangeGate(true);
        applySettings(settings, scanner, notifier, launchAtLogin);
        QTRY_COMPARE(scanner.autoScanInterval(), 5000ms);
        QVERIFY(!scanner.portRange());
        QVERIFY(scanner.changeGateEnabled());

        settings.setAutoScanEnabled(false);
        applySettings(settings, scanner, notifier, launchAtLogin);
        // Switching auto-scan off and applying again must stop the running timer.
        QTRY_VERIFY(!scanner.isAutoScanRunning());
    }

    // Launch applies the switch quietly: install tracking is the launch's one report. Each appearance reports.
    void launchReportsNothingToUsage()
    {
        const QString folder = freshPath();
        Preferences preferences(folder + "/preferences.json");
        Settings settings(preferences);
        RecordingUsage usage;
        PortScannerSetup setup;
        setup.lsofCandidates = {folder + "/no-lsof"};
        PortScanner scanner(setup);
        NoNotificationCenter center;
        PortOwners owners{PortOwnersSetup{.enabled = false}};
        PortNotifier notifier(center, preferences, scanner, owners, usage);
        LaunchAtLoginManager launchAtLogin(XdgAutostart(folder + "/autostart/kestrum.desktop"), UsageReporter::none());

        // The Launch moment still turns notifications on but records nothing through the
        // notifier's usage reporter.
        applySettings(settings, scanner, notifier, launchAtLogin, SettingsMoment::Launch);
        QVERIFY(notifier.notificationsEnabled());
        QVERIFY(usage.updates.isEmpty());
        applySettings(settings, scanner, notifier, launchAtLogin);
        // An ordinary apply reports exactly one update, with only the middle field set.
        QCOMPARE(usage.updates, (QList<RecordingUsage::Update>{{std::nullopt, true, std::nullopt}}));
        // Waits for any scan the apply started to finish, so the scanner is not destroyed
        // mid-scan.
        QTRY_VERIFY(!scanner.isScanning());
    }

    // The timer counts milliseconds in an int: past a day an interval would wrap, so it runs no timer.
    void hugeIntervalsRunNoTimer_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<bool>("timer");
        // 86400 s is 86,400,000 ms, which fits in an int (maximum 2,147,483,647), so the timer
        // runs.
        QTest::newRow("a day") << "86400" << true;
        QTest::newRow("just over a day") << "86400.5" << false;
        // 3,000,000 s is 3,000,000,000 ms, past the int maximum, so it would wrap to a negative
        // value.
        QTest::newRow("would wrap negative") << "3000000" << false;
        // 4,294,967.3 s is 4,294,967,300 ms, which is 4 more than 2^32, so a wrapped int would
        // give 4 ms.
        QTest::newRow("would wrap to 4 ms") << "4294967.3" << false;
    }

    void hugeIntervalsRunNoTimer()
    {
        QFETCH(QString, interval);
        QFETCH(bool, timer);
        const QString folder = freshPath();
        Preferences preferences(folder + "/preferences.json");
        Settings settings(preferences);
        PortScannerSetup setup;
        setup.lsofCandidates = {folder + "/no-lsof"};
        PortScanner scanner(setup);
        NoNotificationCenter center;
        PortOwners owners{PortOwnersSetup{.enabled = false}};
        PortNotifier notifier(center, preferences, scanner, owners);
        LaunchAtLoginManager launchAtLogin(XdgAutostart(folder + "/autostart/kestrum.desktop"), UsageReporter::none());
        settings.setScanInterval(interval);
        applySettings(settings, scanner, notifier, launchAtLogin);
        // A fixed wait gives an asynchronous start time to happen, because QTRY cannot prove that
        // something never starts.
        QTest::qWait(50);
        QCOMPARE(scanner.isAutoScanRunning(), timer);
        if (timer)
            QCOMPARE(scanner.autoScanInterval(), 86400000ms);
        QTRY_VERIFY(!scanner.isScanning());
    }

    // What the quiet list takes from the field, and how it is stored: ports as integers, names as typed.
    void quietRuleEntries_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QVariant>("stored"); // invalid when refused
        QTest::newRow("a port") << "9222" << QVariant(qint64(9222));
        // Surrounding spaces are trimmed before the port check; ports are accepted only in 1 to
        // 65535.
        QTest::newRow("a port, spaces around") << " 3000 " << QVariant(qint64(3000));
        QTest::newRow("the highest port") << "65535" << QVariant(qint64(65535));
        QTest::newRow("past the highest port") << "65536" << QVariant();
        QTest::newRow("port zero") << "0" << QVariant();
        QTest::newRow("digits past 64 bits") << "99999999999999999999" << QVariant();
        QTest::newRow("a command name") << "Code" << QVariant(QStringLiteral("Code"));
        QTest::newRow("a name with digits is a name") << "node18" << QVariant(QStringLiteral("node18"));
        // Anything that is not a bare positive number, such as a signed value or a name mixing
        // letters and digits, is kept as a name string.
        QTest::newRow("a signed number is a name") << "-1" << QVariant(QStringLiteral("-1"));
        QTest::newRow("blank") << "   " << QVariant();
        // A 101-character name is refused.
        QTest::newRow("a name past 100 characters") << QString(101, u'a') << QVariant();
    }

    void quietRuleEntries()
    {
        QFETCH(QString, typed);
        QFETCH(QVariant, stored);
        Preferences preferences(freshPath() + "/preferences.json");
        Settings settings(preferences);
        // The static check and the adding method must agree on every row.
        QCOMPARE(Settings::isQuietRule(typed), stored.isValid());
        QCOMPARE(settings.addQuietRule(typed), stored.isValid());
        // A second Preferences on the same path reads what the first stored. Ports must come back
        // as qint64 and names as strings, and a refusal leaves an empty list.
        QCOMPARE(Preferences(preferences.path()).value(PreferenceKey::QuietRules),
                 stored.isValid() ? QVariant(QVariantList{stored}) : QVariant(QVariantList()));
    }

    void quietListAddsOnceAndRemoves()
    {
        Preferences preferences(freshPath() + "/preferences.json");
        Settings settings(preferences);
        QSignalSpy changed(&settings, &Settings::quietRulesChanged);
        QVERIFY(settings.addQuietRule("9222"));
        QVERIFY(settings.addQuietRule("code"));
        // Already listed: accepted, stored once.
        QVERIFY(settings.addQuietRule("CODE"));
        QVERIFY(settings.addQuietRule(" 9222"));
        QCOMPARE(settings.quietRules(), (QStringList{"9222", "code"}));
        // Four accepted adds emit only two signals, because duplicates change nothing.
        QCOMPARE(changed.count(), 2);
        // Removal matches case-insensitively, so "Code" removes the stored "code".
        settings.removeQuietRule("Code");
        QCOMPARE(settings.quietRules(), QStringList{"9222"});

        // A malformed entry drops only itself, and an addition keeps the valid ones.
        preferences.setValue(PreferenceKey::QuietRules, QVariantList{qint64(3000), true, qint64(70000), QString(), "vite"});
        QCOMPARE(settings.quietRules(), (QStringList{"3000", "vite"}));
        QVERIFY(settings.addQuietRule("5173"));
        // Adding rewrites the stored list from the valid entries plus the new one, so the
        // malformed values are gone from storage.
        QCOMPARE(preferences.value(PreferenceKey::QuietRules),
                 QVariant(QVariantList{qint64(3000), "vite", qint64(5173)}));
        // A value that is no list at all reads as empty.
        StoredPreferences::set(preferences.path(), "quietRules", QStringLiteral("3000"));
        // A bare string under the key is not split or parsed; it reads as no rules.
        QVERIFY(settings.quietRules().isEmpty());
    }

    void changeSignals()
    {
        Preferences preferences(freshPath() + "/preferences.json");
        Settings settings(preferences);
        QSignalSpy userName(&settings, &Settings::userNameChanged);
        QSignalSpy launch(&settings, &Settings::launchAtLoginChanged);
        settings.setUserName("Ada");
        QCOMPARE(userName.count(), 1);
        // Each setter emits only its own signal, so an unrelated spy stays at zero.
        QCOMPARE(launch.count(), 0);
    }
};

// Runs the tests under a non-GUI application whose event loop the QTRY and qWait calls spin.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
