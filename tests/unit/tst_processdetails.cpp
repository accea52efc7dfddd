// What the scanner reads about a listening process: its project, from fixture folders and from real processes,
// and its command line.
#include "platform/ProcessStart.h"
#include "scanner/ProcessDetails.h"

#include "ListenerProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// A fixture file's content: "<fifo>" makes a named pipe, "<zero>" a link to an endless device, and "<pad:N>"
// at the start N KiB of TOML comments before the rest.
bool makeEntry(const QDir &root, const QString &entry)
{
    const qsizetype equals = entry.indexOf(u'=');
    const QString path = root.filePath(equals < 0 ? entry : entry.left(equals));
    if (equals < 0)
        return QDir().mkpath(path);
    QDir().mkpath(QFileInfo(path).path());
    QString content = entry.mid(equals + 1);
    if (content == QStringLiteral("<fifo>"))
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (content == QStringLiteral("<zero>"))
        return QFile::link(QStringLiteral("/dev/zero"), path);
    QByteArray bytes;
    if (content.startsWith(QStringLiteral("<pad:"))) {
        const qsizetype close = content.indexOf(u'>');
        const int kib = content.mid(5, close - 5).toInt();
        while (bytes.size() < kib * 1024)
            bytes += "# padding padding padding padding padding padding padding padding padding padding\n";
        content = content.mid(close + 1);
    }
    bytes += content.toUtf8();
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestProcessDetails : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void projectName_data()
    {
        QTest::addColumn<QStringList>("entries"); // "folder/" or "file=content", under the fixture root
        QTest::addColumn<QString>("workingFolder"); // under the fixture root; "/" is the real root
        QTest::addColumn<QString>("expected");

        QTest::newRow("package.json") << QStringList{R"(home/code/shop/package.json={"name": "my-app", "version": "1.0.0"})"}
                                      << "home/code/shop" << "my-app";
        QTest::newRow("Cargo.toml: [package] name, not another table's")
            << QStringList{"home/code/rusty/Cargo.toml=[workspace]\nmembers = []\n\n[package]\n"
                           "name = \"ferris\" # the crate\nversion = \"0.1.0\"\n\n[dependencies]\nname = \"serde\"\n"}
            << "home/code/rusty" << "ferris";
        QTest::newRow("Cargo.toml with no [package] name: its folder")
            << QStringList{"home/code/members/Cargo.toml=[dependencies]\nname = \"serde\"\n"} << "home/code/members"
            << "members";
        QTest::newRow("pyproject.toml: [project] name")
            << QStringList{"home/code/py/pyproject.toml=[build-system]\nrequires = []\n\n[project]\nname = 'snake-tool'\n"}
            << "home/code/py" << "snake-tool";
        QTest::newRow("go.mod: the module path's last element")
            << QStringList{"home/code/go/go.mod=module github.com/acme/gopher\n\ngo 1.22\n"} << "home/code/go" << "gopher";
        QTest::newRow("go.mod: a major-version suffix is no name")
            << QStringList{"home/code/go2/go.mod=// tools\nmodule example.com/acme/tool/v2 // second\n"} << "home/code/go2"
            << "tool";
        QTest::newRow(".git folder: its folder's name") << QStringList{"home/code/repo/.git/"} << "home/code/repo" << "repo";
        QTest::newRow("a nested folder inside a repository")
            << QStringList{"home/code/repo/.git/", "home/code/repo/src/lib/"} << "home/code/repo/src/lib" << "repo";
        QTest::newRow("the nearest project file wins")
            << QStringList{"home/code/mono/.git/", R"(home/code/mono/web/package.json={"name":"web-ui"})",
                           "home/code/mono/web/src/"}
            << "home/code/mono/web/src" << "web-ui";
        QTest::newRow("package.json before .git in one folder")
            << QStringList{"home/code/both/.git/", R"(home/code/both/package.json={"name":"pkg"})"} << "home/code/both"
            << "pkg";
        QTest::newRow("malformed package.json: its folder")
            << QStringList{"home/code/broken/package.json={name: oops"} << "home/code/broken" << "broken";
        QTest::newRow("package.json without a name: its folder")
            << QStringList{R"(home/code/nameless/package.json={"version":"1.0.0"})"} << "home/code/nameless" << "nameless";
        QTest::newRow("control characters in a name become spaces")
            << QStringList{"home/code/odd/package.json={\"name\":\"two\\nlines\\u0007\"}"} << "home/code/odd"
            << "two lines";
        QTest::newRow("no project file: the folder's own name") << QStringList{"home/notes/"} << "home/notes" << "notes";
        QTest::newRow("a repository at home names nothing below it")
            << QStringList{"home/.git/", "home/scratch/"} << "home/scratch" << "scratch";
        QTest::newRow("outside home, upwards to the root")
            << QStringList{"srv/api/go.mod=module api\n", "srv/api/cmd/server/"} << "srv/api/cmd/server" << "api";
        QTest::newRow("working folder at home: none") << QStringList{"home/.git/"} << "home" << "";
        QTest::newRow("working folder at the root: none") << QStringList{} << "/" << "";
        QTest::newRow("a name within the cap is read")
            << QStringList{"home/code/early/Cargo.toml=<pad:60>[package]\nname = \"found\"\n"} << "home/code/early"
            << "found";
        QTest::newRow("a huge file: the read stops at the cap")
            << QStringList{"home/code/huge/Cargo.toml=<pad:70>[package]\nname = \"too-late\"\n"} << "home/code/huge"
            << "huge";
        QTest::newRow("a named pipe is no project file, and nothing waits on it")
            << QStringList{"home/code/piped/package.json=<fifo>"} << "home/code/piped" << "piped";
        QTest::newRow("an endless device is no project file")
            << QStringList{"home/code/endless/package.json=<zero>"} << "home/code/endless" << "endless";
    }

    void projectName()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, workingFolder);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QDir root(dir.path());
        root.mkpath(QStringLiteral("home"));
        for (const QString &entry : entries)
            QVERIFY2(makeEntry(root, entry), qPrintable(entry));
        const QString folder = workingFolder == QStringLiteral("/") ? workingFolder : root.filePath(workingFolder);
        QCOMPARE(projectNameOfFolder(folder, root.filePath(QStringLiteral("home"))), expected);
    }

    // A real process: its project from its working folder, its command line with the arguments spaced.
    void runningProcess()
    {
        QTemporaryDir dir;
        QVERIFY(makeEntry(QDir(dir.path()), R"(live/package.json={"name":"live-app"})"));
        ListenerProcess listener({QStringLiteral("0")}, dir.filePath(QStringLiteral("live")));
        const ProcessDetails details = readProcessDetails(listener.pid(), QDir::homePath());
        QCOMPARE(details.projectName, QStringLiteral("live-app"));
        QCOMPARE(details.commandLine, qEnvironmentVariable("KESTRUM_TEST_LISTENER") + QStringLiteral(" 0"));
        QCOMPARE(details.program, QStringLiteral("kestrum-test-listener"));

        // Gone: nothing readable.
        const qint64 pid = listener.pid();
        listener.stop();
        const ProcessDetails gone = readProcessDetails(pid, QDir::homePath());
        QVERIFY(gone.commandLine.isEmpty());
        QVERIFY(gone.projectName.isEmpty());
    }

    void longCommandLineIsCut()
    {
        QProcess shell;
        // Not a lone command, so the shell itself stays to be read.
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30; true"),
                                                 QStringLiteral("name"), QString(400, u'x')});
        QVERIFY(shell.waitForStarted());
        const ProcessDetails details = readProcessDetails(shell.processId(), QDir::homePath());
        shell.kill();
        shell.waitForFinished();
        QCOMPARE(details.commandLine.size(), ProcessDetailsLimits::commandLineLength);
        QVERIFY(details.commandLine.startsWith(QStringLiteral("/bin/sh -c sleep 30; true name xxx")));
        QVERIFY(details.commandLine.endsWith(QChar(0x2026)));
        QCOMPARE(details.program, QStringLiteral("sh"));
    }

    // Read off the main thread, by pid and start time: a pid that names another process than the listed one
    // gives nothing.
    void readsByPidAndStartTime()
    {
        ListenerProcess listener;
        const quint64 started = processStartTime(listener.pid()).value();
        const ProcessKey listed{listener.pid(), started};
        const ProcessKey reused{listener.pid(), started + 1};
        const QHash<ProcessKey, ProcessDetails> read = QCoro::waitFor(readProcessDetails({listed, reused}));
        QCOMPARE(read.size(), 2);
        QCOMPARE(read.value(listed).program, QStringLiteral("kestrum-test-listener"));
        QVERIFY(read.contains(reused));
        QVERIFY(read.value(reused).commandLine.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestProcessDetails)
#include "tst_processdetails.moc"
