/*
 * Tests LaunchAtLoginManager with an XdgAutostart desktop entry placed in a temporary folder.
 * Enabling writes an entry whose Exec line starts this test executable, desktop-file-validate
 * checks it, and disabling removes it. RecordingUsage and LogCapture show the usage update and the
 * log line that each change produces. isEnabled follows the file as it is at each call, so hand
 * edits, foreign entries and deleted files show at once. Further tests cover Exec quoting, moving
 * the entry to an installed copy of the executable, and a write that fails.
 */
#include "core/UsageReporter.h"
#include "stores/LaunchAtLoginManager.h"

#include "LogCapture.h"
#include "RecordingNotifications.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString readAll(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty string, so the startsWith and contains checks on
    // it fail instead of crashing.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeAll(const QString &path, const QString &text)
{
    QFile file(path);
    // QVERIFY returns only from this helper: the failure is recorded, but the calling test goes on
    // with its later checks.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

} // namespace

class TestLaunchAtLogin : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void enableWritesAValidEntry()
    {
        const QString entry = m_dir.filePath("autostart/kestrum.desktop");
        RecordingUsage usage;
        // The autostart folder does not exist yet, so enabling must create it before writing the
        // entry.
        LaunchAtLoginManager manager(XdgAutostart(entry), usage);
        LogCapture log;
        QVERIFY(!manager.isEnabled());

        QVERIFY(manager.setLaunchAtLogin(true));
        QVERIFY(manager.isEnabled());
        QCOMPARE(log.lines(), QStringList{"✅ Launch at login enabled"});
        const QString text = readAll(entry);
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        // The executable path is wrapped in double quotes on the Exec line; the quoting test's
        // plain row shows this happens even without spaces.
        QVERIFY2(text.contains("\nExec=\"" + QCoreApplication::applicationFilePath() + "\"\n"), qPrintable(text));

        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        // A missing validator fails the test instead of skipping the check.
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate is not installed");
        QProcess validate;
        validate.start(validator, {entry});
        QVERIFY(validate.waitForFinished());
        QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());

        QVERIFY(manager.setLaunchAtLogin(false));
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!manager.isEnabled());
        QCOMPARE(log.lines().last(), "✅ Launch at login disabled");

        using Update = RecordingUsage::Update;
        // Each successful change reports one update whose first two fields are empty and whose
        // third is the new launch-at-login state.
        QCOMPARE(usage.updates, (QList<Update>{{std::nullopt, std::nullopt, true}, {std::nullopt, std::nullopt, false}}));
    }

    void statusFollowsHandEdits()
    {
        const QString entry = m_dir.filePath("hand/autostart/kestrum.desktop");
        LaunchAtLoginManager manager(XdgAutostart(entry), UsageReporter::none());
        QVERIFY(manager.setLaunchAtLogin(true));
        const QString original = readAll(entry);

        // Hidden=true, or X-GNOME-Autostart-enabled=false, each turn the entry off even though the
        // file stays in place.
        writeAll(entry, original + "Hidden=true\n");
        QVERIFY(!manager.isEnabled());
        writeAll(entry, QString(original).replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false"));
        QVERIFY(!manager.isEnabled());
        writeAll(entry, original);
        QVERIFY(manager.isEnabled());
        QFile::remove(entry);
        QVERIFY(!manager.isEnabled());

        // Someone else's entry under our name is neither counted nor removed.
        writeAll(entry, "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
        QVERIFY(!manager.isEnabled());
        // Disabling reports success but leaves alone a file whose Exec does not name this
        // executable.
        QVERIFY(manager.setLaunchAtLogin(false));
        QVERIFY(QFile::exists(entry));
    }

    void pathsAreQuotedForExec_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/kestrum" << "\"/usr/bin/kestrum\"";
        QTest::newRow("space") << "/opt/My Apps/kestrum" << "\"/opt/My Apps/kestrum\"";
        // Inside the quotes $, ` and " get a backslash and a backslash becomes two; then every
        // backslash is doubled again and % becomes %%. Traced: $ becomes \$, then \\$.
        QTest::newRow("reserved") << "/x/$HOME`id`\"%u" << "\"/x/\\\\$HOME\\\\`id\\\\`\\\\\"%%u\"";
        // One backslash in the path becomes two in the first step and four in the second.
        QTest::newRow("backslash") << "/x/a\\b" << "\"/x/a\\\\\\\\b\"";
    }

    void pathsAreQuotedForExec()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(XdgAutostart::quoteExecArgument(path), exec);
    }

    // The entry follows an installed copy started while it names another; otherwise it stays as it is.
    void entryFollowsTheInstalledExecutable_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("followed");
        QTest::newRow("installed copy") << true << true << true;
        QTest::newRow("build folder") << true << false << false;
        QTest::newRow("launch at login off") << false << true << false;
    }

    void entryFollowsTheInstalledExecutable()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, installed);
        QFETCH(bool, followed);
        QTemporaryDir dir;
        const QString entry = dir.filePath("autostart/kestrum.desktop");
        const QString prefix = dir.filePath("prefix");
        QVERIFY(QDir().mkpath(prefix + "/bin") && QDir().mkpath(prefix + "/share/applications"));
        // A desktop file in prefix/share/applications, beside prefix/bin, is what marks the copy
        // as installed.
        if (installed)
            writeAll(prefix + "/share/applications/kestrum.desktop", "[Desktop Entry]\n");
        const QString copy = prefix + "/bin/kestrum";
        const QString old = dir.filePath("build/app/kestrum");
        RecordingUsage usage;
        // This first manager, started from the build path, writes the entry naming old when
        // enabled and leaves none when not.
        LaunchAtLoginManager(XdgAutostart(entry), usage, old).setLaunchAtLogin(enabled);

        LaunchAtLoginManager manager(XdgAutostart(entry), usage, copy);
        LogCapture log;
        manager.followInstalledExecutable();
        QCOMPARE(manager.autostart().startsExecutable(copy), followed);
        // When the entry is not followed, an enabled entry still names old and a disabled one
        // names neither path.
        QCOMPARE(manager.autostart().startsExecutable(old), enabled && !followed);
        QCOMPARE(log.lines(), followed ? QStringList{"✅ Launch at login now starts " + copy} : QStringList{});
        manager.followInstalledExecutable();
        // The second call finds the entry already naming copy and logs nothing more.
        QCOMPARE(log.lines().size(), followed ? 1 : 0);
    }

    void failureIsLogged()
    {
        // The autostart folder cannot be made where a file stands.
        writeAll(m_dir.filePath("blocked"), "a file");
        RecordingUsage usage;
        LaunchAtLoginManager manager(XdgAutostart(m_dir.filePath("blocked/autostart/kestrum.desktop")), usage);
        LogCapture log;
        // The parent of the autostart folder is a regular file, so creating the folder fails;
        // setLaunchAtLogin returns false, logs one line and sends no usage update.
        QVERIFY(!manager.setLaunchAtLogin(true));
        QCOMPARE(log.linesStartingWith("❌ Failed to enable launch at login: ").size(), 1);
        QVERIFY(usage.updates.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLaunchAtLogin)
#include "tst_launchatlogin.moc"
