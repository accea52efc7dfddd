// The command line of the real program.
#include "backend/DeploymentConfig.h"

#include <QProcess>
#include <QTest>

// Starts the built program named by KESTRUM_BINARY with each row's arguments and checks its exit
// code and both output streams.
class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        // The version line is checked in full, trailing newline included.
        const QString version = QStringLiteral("kestrum %1\n").arg(AppVersion::shortVersion());
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << "";
        QTest::newRow("-v") << QStringList{"-v"} << 0 << version << "";
        // Help is checked only for mentioning --show somewhere in its output.
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "--show" << "";
        // A refused command line exits with status 2 and names the offending word on standard
        // error.
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << "" << "Unknown option 'frobnicate'.";
        QTest::newRow("stray argument") << QStringList{"ports"} << 2 << "" << "Unexpected argument 'ports'.";
    }

    void answers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);

        QProcess kestrum;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // --help and --version need no display at all. Anything else is read once Qt has taken out its own
        // options (-platform, ...), and that takes one.
        if (status == 0) {
            // Removing every way to reach a display proves these answers never open one.
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
            environment.remove(QStringLiteral("DISPLAY"));
            environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        kestrum.setProcessEnvironment(environment);
        kestrum.start(qEnvironmentVariable("KESTRUM_BINARY"), arguments);
        // Twenty seconds for the program to start, answer and exit.
        QVERIFY(kestrum.waitForFinished(20000));
        QCOMPARE(kestrum.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kestrum.exitCode(), status);
        const QString stdoutText = QString::fromLocal8Bit(kestrum.readAllStandardOutput());
        const QString stderrText = QString::fromLocal8Bit(kestrum.readAllStandardError());
        // Text ending in a newline must match the whole output exactly; anything else need only
        // appear in it, so "--show" passes inside the full help text.
        if (out.endsWith(QLatin1Char('\n')))
            QCOMPARE(stdoutText, out);
        else
            QVERIFY2(stdoutText.contains(out), qPrintable(stdoutText));
        // An empty expectation always passes, since every string contains the empty string.
        QVERIFY2(stderrText.contains(err), qPrintable(stderrText));
        // A refused command line shows how to use the program.
        if (status == 2)
            QVERIFY(stderrText.contains(QStringLiteral("--version")));
    }
};

// The test itself draws nothing, so it needs no GUI application object.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
