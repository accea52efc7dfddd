/*
 * Tests how InstallTracker turns a machine name and cpuinfo text into a CPU label and logs that
 * choice, how SystemInfo pads a version string to three numeric parts, and that the real machine
 * queries give usable values. The first two are table-driven: each `_data` row feeds its matching
 * test through QFETCH, and a row's name is what a failure reports. The CPU test builds a tracker
 * whose machine name and cpuinfo come from lambdas, so no row depends on the host it runs on.
 */
#include "backend/BackendClient.h"
#include "backend/DeploymentConfig.h"
#include "backend/InstallTracker.h"
#include "platform/SystemInfo.h"
#include "platform/XdgAutostart.h"
#include "stores/Preferences.h"

#include "LogCapture.h"

#include <QTemporaryDir>
#include <QTest>

class TestSystemInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only x86_64 reads the vendor from cpuinfo, and an empty cpuinfo still gives "Intel". "arm64"
    // and names starting with "Apple" both give "Apple Silicon". Any other machine name, such as
    // "aarch64" or "riscv64", comes back unchanged.
    void cpuRule_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("cpuinfo");
        QTest::addColumn<QString>("result");
        const QString intel = "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n";
        const QString amd = "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\n";
        QTest::newRow("x86_64, Intel") << "x86_64" << intel << "Intel";
        QTest::newRow("x86_64, AMD") << "x86_64" << amd << "AMD";
        QTest::newRow("x86_64, vendor unknown") << "x86_64" << "" << "Intel";
        QTest::newRow("arm64") << "arm64" << "" << "Apple Silicon";
        QTest::newRow("Apple") << "Apple M2" << "" << "Apple Silicon";
        QTest::newRow("aarch64 is named as it is") << "aarch64" << "" << "aarch64";
        QTest::newRow("riscv64") << "riscv64" << "" << "riscv64";
    }

    void cpuRule()
    {
        QFETCH(QString, machine);
        QFETCH(QString, cpuinfo);
        QFETCH(QString, result);
        // The preferences file and the autostart desktop file both go in a temporary directory, so
        // the tracker never touches the user's own files.
        const QTemporaryDir dir;
        Preferences preferences(dir.filePath(QStringLiteral("preferences.json")));
        BackendClient backend(DeploymentConfig{});
        const XdgAutostart autostart(dir.filePath(QStringLiteral("kestrum.desktop")));
        // isConnected always answers true, and the machineName and cpuinfo lambdas capture the
        // row's values by copy. The tracker therefore reads only what the row gives it.
        InstallTracker tracker(InstallTrackerSetup{
            .preferences = preferences,
            .backend = backend,
            .autostart = autostart,
            .isConnected = [] { return true; },
            .machineName = [machine] { return machine; },
            .cpuinfo = [cpuinfo] { return cpuinfo; },
        });
        // The capture starts right before the call, so the comparison below expects exactly one
        // log line: the detected machine name and the chosen label.
        LogCapture log;
        QCOMPARE(tracker.detectCPUArchitecture(), result);
        QCOMPARE(log.lines(), QStringList{"   🔧 [InstallTracker] Detected CPU: " + machine + " → " + result});
    }

    void versions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("version");
        // Missing parts are filled with zeros and text after the third number is dropped: "24.04"
        // becomes "24.04.0", keeping the leading zero, and "6.1.0-18-amd64" becomes "6.1.0". Text
        // with no leading number gives an empty string.
        QTest::newRow("major") << "12" << "12.0.0";
        QTest::newRow("major.minor") << "24.04" << "24.04.0";
        QTest::newRow("kernel release") << "6.1.0-18-amd64" << "6.1.0";
        QTest::newRow("no number") << "sid" << "";
    }

    void versions()
    {
        QFETCH(QString, text);
        QFETCH(QString, version);
        QCOMPARE(SystemInfo::threePartVersion(text), version);
    }

    // Runs against the host itself, so it checks only shape: non-empty names, and an OS version of
    // exactly three dot-separated numbers.
    void thisMachine()
    {
        QVERIFY(!SystemInfo::machineName().isEmpty());
        QVERIFY(!SystemInfo::osName().isEmpty());
        QVERIFY(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(SystemInfo::osVersion()).hasMatch());
        QVERIFY(!SystemInfo::preferredLanguage().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSystemInfo)
#include "tst_systeminfo.moc"
