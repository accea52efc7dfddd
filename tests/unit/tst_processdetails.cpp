// What the scanner reads about a listening process: its project, from fixture folders and from real processes
// (in our mount namespace and in others), and its command line; and that a working folder that never answers
// costs its own process its project name and nothing else.
#include "platform/ProcessStart.h"
#include "scanner/PortScanner.h"
#include "scanner/ProcessDetails.h"
#include "scanner/ProjectFiles.h"
#include "scanner/ProjectWalk.h"

#include "ListenerProcess.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fixture file's content: "<fifo>" makes a named pipe, "<zero>" a link to an endless device, "<link:target>"
// a symbolic link (a "<top>" in the target is the fixture root), and "<pad:N>" at the start N KiB of TOML comments
// before the rest.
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
    if (content.startsWith(QStringLiteral("<link:"))) {
        QString target = content.mid(6, content.size() - 7);
        target.replace(QStringLiteral("<top>"), root.path());
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
    }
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

// The first argument in /proc/{pid}/cmdline, once the child has exec'ed: a child just started may still be a copy
// of this test, and reads as such.
QString firstArgument(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QFile::decodeName(file.readAll().split('\0').value(0));
}

// A gate a walk or a read waits at until it is let go.
class Gate
{
public:
    Gate() = default;
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }
    // Those that reached the gate, and those that got past it.
    [[nodiscard]] int entered() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->entered;
    }
    [[nodiscard]] int left() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->left;
    }

protected:
    // For the hook, on the thread that waits.
    [[nodiscard]] std::function<void()> waiter() const
    {
        return [state = m_state] {
            std::unique_lock lock(state->mutex);
            ++state->entered;
            state->changed.wait(lock, [&] { return state->released; });
            ++state->left;
        };
    }

private:
    struct State
    {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int entered = 0;
        int left = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A folder whose walk blocks until it is let go: a working folder on a hung mount, as the walk sees it.
class HungFolder : public Gate
{
public:
    explicit HungFolder(const QString &folder)
    {
        ProjectWalkTesting::setFolderHook([wait = waiter(), folder](const QString &at) {
            if (at == folder)
                wait();
        });
    }
    ~HungFolder()
    {
        release();
        ProjectWalkTesting::setFolderHook({});
    }
};

// A process whose command line cannot be read until it is let go: one that holds its memory lock, as the read sees it.
class HeldCommandLine : public Gate
{
public:
    explicit HeldCommandLine(qint64 pid)
    {
        ProcessDetailsTesting::setCommandLineHook([wait = waiter(), pid](qint64 reading) {
            if (reading == pid)
                wait();
        });
    }
    ~HeldCommandLine()
    {
        release();
        ProcessDetailsTesting::setCommandLineHook({});
    }
};

const PortInfo *listedPort(const PortScanner &scanner, qint64 pid)
{
    const auto it = std::find_if(scanner.ports().begin(), scanner.ports().end(),
                                 [&](const PortInfo &port) { return port.pid == pid; });
    return it == scanner.ports().end() ? nullptr : &*it;
}

ProcessDetails listedDetails(PortScanner &scanner, qint64 pid)
{
    const PortInfo *port = listedPort(scanner, pid);
    return port ? scanner.portsModel()->details(*port) : ProcessDetails();
}

void scan(PortScanner &scanner)
{
    QSignalSpy finished(&scanner, &PortScanner::scanFinished);
    scanner.startScan();
    QVERIFY(finished.wait(30000));
}

// A child in a mount namespace of its own, as root can make one; empty when this machine cannot.
bool canMakeMountNamespaces()
{
    if (::geteuid() != 0)
        return false;
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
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

    // A walk inside another root (a container's, a sandbox's): the folder is read as seen from that root, and
    // nothing in the tree, no "..", no link, leads the walk out of it.
    void projectNameInARoot_data()
    {
        QTest::addColumn<QStringList>("entries");   // under the fixture; the root is its folder "root"
        QTest::addColumn<QString>("workingFolder"); // as seen from the root
        QTest::addColumn<bool>("openat2");          // off: as on kernels without openat2, no link followed
        QTest::addColumn<QString>("expected");

        // Above the root lie a package.json and a folder of secrets: a walk that climbed out would find them.
        const QStringList outside{R"(package.json={"name":"outside"})", R"(secret/package.json={"name":"escaped"})",
                                  "root/.git=gitdir: elsewhere\n"};
        for (const bool openat2 : {true, false}) {
            const auto row = [openat2](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(QStringLiteral("%1 (%2)").arg(QLatin1String(name),
                                                                              openat2 ? "openat2" : "no links")));
            };
            row("the walk stops at the root") << (outside + QStringList{"root/srv/api/cmd/"}) << "/srv/api/cmd" << openat2
                                              << "cmd";
            row("a project inside")
                << (outside + QStringList{R"(root/home/u/code/app/package.json={"name":"inside"})", "root/home/u/code/app/src/"})
                << "/home/u/code/app/src" << openat2 << "inside";
            row("its home stops it") << (outside + QStringList{"root/home/u/.git/", "root/home/u/scratch/"})
                                     << "/home/u/scratch" << openat2 << "scratch";
            row("a link up and out by \"..\"")
                << (outside + QStringList{"root/srv/up/package.json=<link:../../../secret/package.json>"}) << "/srv/up"
                << openat2 << "up";
            row("an absolute link into our view")
                << (outside + QStringList{"root/srv/abs/package.json=<link:<top>/secret/package.json>"}) << "/srv/abs"
                << openat2 << "abs";
            row("a working folder that links out") << (outside + QStringList{"root/srv/way=<link:<top>/secret>"})
                                                   << "/srv/way" << openat2 << "";
        }
        // Inside the root a link is followed where the kernel can keep it there.
        const QStringList shared{R"(root/srv/shared/package.json={"name":"shared"})",
                                 "root/srv/linked/package.json=<link:../shared/package.json>"};
        QTest::newRow("a link within the root (openat2)") << shared << "/srv/linked" << true << "shared";
        QTest::newRow("a link within the root (no links)") << shared << "/srv/linked" << false << "linked";
    }

    void projectNameInARoot()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, workingFolder);
        QFETCH(bool, openat2);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QDir top(dir.path());
        for (const QString &entry : entries)
            QVERIFY2(makeEntry(top, entry), qPrintable(entry));
        ProjectWalkTesting::setOpenat2(openat2);
        const QString name = projectNameInRoot(top.filePath(QStringLiteral("root")), workingFolder, QStringLiteral("/home/u"));
        ProjectWalkTesting::setOpenat2(true);
        QCOMPARE(name, expected);
    }

    // A project file is read only when it is a regular file, and only the very file that was looked at: a named
    // pipe in its place, behind a link, or swapped in by the file's owner once the walk has looked, is never opened
    // for reading, nor is a device. The pipe has no writer: had it been opened to read, the walk would wait for one.
    void projectFileIsReadAsLookedAt_data()
    {
        QTest::addColumn<QString>("file");   // the project file at the look: "<pipe>" the watched pipe itself,
                                             // "<link:pipe>" a link to it, "<link:zero>" one to an endless device,
                                             // else what it holds
        QTest::addColumn<QString>("swapIn"); // what takes its place once the walk has looked; empty for nothing
        QTest::addColumn<bool>("openat2");
        QTest::addColumn<QString>("expected");

        const QString regular = QStringLiteral(R"({"name":"looked-at"})");
        for (const bool openat2 : {true, false}) {
            const auto row = [openat2](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(QStringLiteral("%1 (%2)").arg(QLatin1String(name),
                                                                              openat2 ? "openat2" : "no links")));
            };
            row("a named pipe") << "<pipe>" << "" << openat2 << "app";
            row("a link to a named pipe") << "<link:pipe>" << "" << openat2 << "app";
            row("a named pipe swapped in") << regular << "<pipe>" << openat2 << "looked-at";
            row("a link to a named pipe swapped in") << regular << "<link:pipe>" << openat2 << "looked-at";
            row("a link to a device swapped in") << regular << "<link:zero>" << openat2 << "looked-at";
        }
    }

    void projectFileIsReadAsLookedAt()
    {
        QFETCH(QString, file);
        QFETCH(QString, swapIn);
        QFETCH(bool, openat2);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QDir top(canonical(dir.path()));
        QVERIFY(makeEntry(top, QStringLiteral("home/code/app/")));
        const QByteArray pipe = QFile::encodeName(top.filePath(QStringLiteral("pipe")));
        QVERIFY(::mkfifo(pipe.constData(), 0600) == 0);
        const QString projectFile = top.filePath(QStringLiteral("home/code/app/package.json"));
        const auto place = [&](const QString &path, const QString &what) {
            const QByteArray at = QFile::encodeName(path);
            if (what == QStringLiteral("<pipe>"))
                return ::link(pipe.constData(), at.constData()) == 0;
            if (what == QStringLiteral("<link:pipe>"))
                return ::symlink(pipe.constData(), at.constData()) == 0;
            if (what == QStringLiteral("<link:zero>"))
                return ::symlink("/dev/zero", at.constData()) == 0;
            QFile out(path);
            return out.open(QIODevice::WriteOnly) && out.write(what.toUtf8()) == what.toUtf8().size();
        };
        QVERIFY(place(projectFile, file));

        // Whoever opens the pipe to read or write, not a look at it through O_PATH.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, pipe.constData(), IN_OPEN) >= 0);

        // Swapped the way its owner would: a rename over it, between the walk's look and its read.
        bool swapped = false;
        bool swapPlaced = true;
        if (!swapIn.isEmpty()) {
            ProjectWalkTesting::setFileHook([&](const QString &looked) {
                if (looked != projectFile || swapped)
                    return;
                swapped = true;
                const QString next = projectFile + QStringLiteral(".next");
                swapPlaced = place(next, swapIn)
                             && ::rename(QFile::encodeName(next).constData(), QFile::encodeName(projectFile).constData()) == 0;
            });
        }
        ProjectWalkTesting::setOpenat2(openat2);
        const QString name = projectNameOfFolder(top.filePath(QStringLiteral("home/code/app")), top.filePath(QStringLiteral("home")));
        ProjectWalkTesting::setOpenat2(true);
        ProjectWalkTesting::setFileHook({});

        char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);
        const int readError = errno;
        ::close(watch);
        QCOMPARE(swapped, !swapIn.isEmpty());
        QVERIFY(swapPlaced);
        QVERIFY2(got < 0 && readError == EAGAIN, "the named pipe was opened");
        QCOMPARE(name, expected);
    }

    // The working folder as the process sees it, from the two links /proc gives.
    void folderInsideRoot_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected"); // "<none>" for none

        QTest::newRow("our root: as it is") << "/" << "/home/u/app" << "/home/u/app";
        QTest::newRow("a chroot: below it") << "/srv/jail" << "/srv/jail/app" << "/app";
        QTest::newRow("at the chroot itself") << "/srv/jail" << "/srv/jail" << "/";
        QTest::newRow("trailing slashes") << "/srv/jail/" << "/srv/jail/app/" << "/app";
        QTest::newRow("a sibling that shares the prefix") << "/srv/jail" << "/srv/jailbreak/app" << "<none>";
        QTest::newRow("outside its root") << "/srv/jail" << "/home/u" << "<none>";
        QTest::newRow("unreadable root") << "" << "/home/u" << "<none>";
        QTest::newRow("unreadable folder") << "/" << "" << "<none>";
        QTest::newRow("not a path") << "/" << "socket:[1234]" << "<none>";
    }

    void folderInsideRoot()
    {
        QFETCH(QString, root);
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        QCOMPARE(::folderInsideRoot(root, folder).value_or(QStringLiteral("<none>")), expected);
    }

    // Which folders lie on a remote or FUSE file system, from a process's mountinfo.
    void mountTable_data()
    {
        QTest::addColumn<QByteArray>("mountinfo");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("remote");

        const QByteArray base = "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
                                "40 27 0:50 / /mnt/remote rw,nosuid,nodev shared:30 - fuse.sshfs me@host:/src rw\n"
                                "41 27 0:51 / /mnt/nfs rw - nfs4 server:/export rw,vers=4.2\n"
                                "42 40 0:52 / /mnt/remote/cache rw - tmpfs tmpfs rw\n"
                                "43 27 0:53 / /mnt/my\\040share rw - cifs //host/share rw\n"
                                "44 27 0:54 / /media/disk rw - fuseblk /dev/sdb1 rw\n"
                                "45 27 0:55 / /net rw - autofs /etc/auto.net rw\n"
                                "not a mount line at all\n";
        QTest::newRow("a local folder") << base << "/home/u/app" << false;
        QTest::newRow("on sshfs") << base << "/mnt/remote/app" << true;
        QTest::newRow("the sshfs mount point itself") << base << "/mnt/remote" << true;
        QTest::newRow("a name that only starts like it") << base << "/mnt/remoteness" << false;
        QTest::newRow("above it") << base << "/mnt" << false;
        QTest::newRow("on NFS") << base << "/mnt/nfs/x/y" << true;
        QTest::newRow("a local mount inside a remote one") << base << "/mnt/remote/cache/x" << false;
        QTest::newRow("an escaped space in the mount point") << base << "/mnt/my share/docs" << true;
        QTest::newRow("a FUSE block device") << base << "/media/disk" << true;
        QTest::newRow("an automount point") << base << "/net/host" << true;
        QTest::newRow("a local mount on top of a remote one")
            << base + "46 27 0:56 / /mnt/nfs rw - tmpfs tmpfs rw\n" << "/mnt/nfs/x" << false;
        QTest::newRow("no table: nothing is remote") << QByteArray() << "/mnt/remote/app" << false;
    }

    void mountTable()
    {
        QFETCH(QByteArray, mountinfo);
        QFETCH(QString, folder);
        QFETCH(bool, remote);
        QCOMPARE(MountTable::parse(mountinfo).isRemote(folder), remote);
    }

    // A folder on a remote file system is never looked into; the walk goes on above it.
    void remoteFoldersAreNotLookedInto()
    {
        QTemporaryDir dir;
        const QDir top(canonical(dir.path()));
        QVERIFY(makeEntry(top, R"(home/code/app/package.json={"name":"app"})"));
        QVERIFY(makeEntry(top, R"(home/code/app/mnt/share/package.json={"name":"from-the-share"})"));
        QVERIFY(makeEntry(top, "home/code/app/mnt/share/deep/"));
        const QString share = top.filePath(QStringLiteral("home/code/app/mnt/share"));
        const QByteArray mountinfo = "27 1 254:0 / / rw - ext4 /dev/vda rw\n40 27 0:50 / "
                                     + QFile::encodeName(share) + " rw - fuse.sshfs me@host:/src rw\n";
        QStringList lookedInto;
        ProjectWalkTesting::setFolderHook([&lookedInto](const QString &folder) { lookedInto.append(folder); });
        const int rootFd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        const QString name = ::projectName({rootFd, share + QStringLiteral("/deep"), top.filePath(QStringLiteral("home")),
                                          MountTable::parse(mountinfo)});
        ::close(rootFd);
        ProjectWalkTesting::setFolderHook({});
        QCOMPARE(name, QStringLiteral("app"));
        QCOMPARE(lookedInto, (QStringList{top.filePath(QStringLiteral("home/code/app/mnt")),
                                          top.filePath(QStringLiteral("home/code/app"))}));
    }

    // A name from someone else's file fits one line of the row, whole characters only.
    void cleanName_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");

        const qsizetype longest = ProjectFiles::longestName;
        QTest::newRow("as it is") << "my-app" << "my-app";
        QTest::newRow("control characters and runs of spaces") << " two\n\tlines\u2028 here " << "two lines here";
        QTest::newRow("cut to the longest name") << QString(longest + 50, u'n') << QString(longest, u'n');
        QTest::newRow("a cut that would end in a space")
            << QString(longest - 1, u'n') + QStringLiteral(" tail") << QString(longest - 1, u'n');
        QTest::newRow("a cut that would split a character")
            << QString(longest - 1, u'n') + QString::fromUtf8("🦀🦀") << QString(longest - 1, u'n');
        QTest::newRow("a whole character at the end of the cut")
            << QString(longest - 2, u'n') + QString::fromUtf8("🦀🦀") << QString(longest - 2, u'n') + QString::fromUtf8("🦀");
        QTest::newRow("half a character") << QString(QChar(0xD800)) + QStringLiteral("x") + QChar(0xDC00)
                                          << QString(QChar::ReplacementCharacter) + QStringLiteral("x")
                                                 + QChar(QChar::ReplacementCharacter);
    }

    void cleanName()
    {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        QCOMPARE(ProjectFiles::cleanName(raw), expected);
    }

    // The TOML reader reads each line once, left to right, and takes what the project files write.
    void tomlName_data()
    {
        QTest::addColumn<QByteArray>("toml");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("expected"); // "<none>" for none

        QTest::newRow("plain") << QByteArray("[package]\nname = \"ferris\"\n") << "package" << "ferris";
        QTest::newRow("no spaces") << QByteArray("[package]\nname=\"tight\"") << "package" << "tight";
        QTest::newRow("tabs and spaces around everything")
            << QByteArray(" \t[ package ]\t\n\t name \t=\t \"spaced\" \t\n") << "package" << "spaced";
        QTest::newRow("Windows line ends") << QByteArray("[project]\r\nname = \"crlf\"\r\n") << "project" << "crlf";
        QTest::newRow("comments after the header and the name")
            << QByteArray("[package] # the crate [really]\nname = \"commented\" # its name\n") << "package" << "commented";
        QTest::newRow("a literal string keeps backslashes")
            << QByteArray("[project]\nname = 'C:\\tools\\py'\n") << "project" << "C:\\tools\\py";
        QTest::newRow("escaped quote and backslash")
            << QByteArray("[package]\nname = \"a\\\"b\\\\c\"\n") << "package" << "a\"b\\c";
        QTest::newRow("a backslash before the closing quote's escape")
            << QByteArray("[package]\nname = \"end\\\\\"\n") << "package" << "end\\";
        QTest::newRow("unicode escapes") << QByteArray("[package]\nname = \"caf\\u00e9 \\U0001F980\"\n") << "package"
                                         << QString::fromUtf8("café 🦀");
        QTest::newRow("an escape TOML does not know stays as written")
            << QByteArray("[package]\nname = \"a\\qb\"\n") << "package" << "a\\qb";
        QTest::newRow("a short unicode escape stays as written")
            << QByteArray("[package]\nname = \"x\\u12\"\n") << "package" << "x\\u12";
        QTest::newRow("control escapes become spaces") << QByteArray("[package]\nname = \"two\\nlines\\t!\"\n")
                                                       << "package" << "two lines !";
        QTest::newRow("another table's name") << QByteArray("[dependencies]\nname = \"serde\"\n") << "package" << "<none>";
        QTest::newRow("a name before any table") << QByteArray("name = \"top\"\n[package]\n") << "package" << "<none>";
        QTest::newRow("a sub-table is another table")
            << QByteArray("[package.metadata]\nname = \"meta\"\n") << "package" << "<none>";
        QTest::newRow("a quoted table name is another table")
            << QByteArray("[\"package\"]\nname = \"quoted\"\n") << "package" << "<none>";
        QTest::newRow("an array of tables leaves the table")
            << QByteArray("[package]\n[[bin]]\nname = \"binary\"\n") << "package" << "<none>";
        QTest::newRow("an array of tables, then the table again")
            << QByteArray("[[bin]]\nname = \"binary\"\n[package]\nname = \"crate\"\n") << "package" << "crate";
        QTest::newRow("\"[]\" is no header and leaves the table")
            << QByteArray("[package]\n[]\nname = \"kept\"\n") << "package" << "kept";
        QTest::newRow("\"[ ]\" is a header of no table we read")
            << QByteArray("[package]\n[ ]\nname = \"gone\"\n") << "package" << "<none>";
        QTest::newRow("a broken header leaves the table")
            << QByteArray("[package]\n[oops\nname = \"kept\"\n") << "package" << "kept";
        QTest::newRow("a header with text after it is no header")
            << QByteArray("[package]\n[other] x\nname = \"kept\"\n") << "package" << "kept";
        QTest::newRow("names is not name") << QByteArray("[package]\nnames = \"no\"\nname = \"yes\"\n") << "package"
                                           << "yes";
        QTest::newRow("a bare value is not read") << QByteArray("[package]\nname = bare\nname = \"next\"\n")
                                                  << "package" << "next";
        QTest::newRow("text after the value: not this line")
            << QByteArray("[package]\nname = \"x\" junk\nname = \"clean\"\n") << "package" << "clean";
        QTest::newRow("an unclosed string") << QByteArray("[package]\nname = \"open\n") << "package" << "<none>";
        QTest::newRow("an unclosed literal") << QByteArray("[package]\nname = 'open\n") << "package" << "<none>";
        QTest::newRow("an empty name ends the search") << QByteArray("[package]\nname = ''\nname = \"late\"\n")
                                                       << "package" << "<none>";
        QTest::newRow("the first name in the table wins")
            << QByteArray("[package]\nname = \"first\"\nname = \"second\"\n") << "package" << "first";
        // Long lines of what used to cost a backtracking pattern time in the square of their length.
        QTest::newRow("a 64 KiB line that opens a header and never closes it")
            << "[" + QByteArray(64 * 1024, ' ') + "x\n[package]\nname = \"after\"\n" << "package" << "after";
        QTest::newRow("a 64 KiB line of escapes never closed")
            << "[package]\nname = \"" + QByteArray(64 * 1024, '\\') + "\nname = \"after\"\n" << "package" << "after";
        // Found by fuzz_projectfiles: cut at the longest name, it ended in a space.
        QTest::newRow("a long name cut before a space")
            << "[project]\nname = \"" + QByteArray(ProjectFiles::longestName - 1, 'c') + " d\"\n" << "project"
            << QString(ProjectFiles::longestName - 1, u'c');
        QTest::newRow("a 64 KiB name") << "[package]\nname = \"" + QByteArray(64 * 1024, 'n') + "\"\n" << "package"
                                       << QString(ProjectFiles::longestName, u'n');
    }

    void tomlName()
    {
        QFETCH(QByteArray, toml);
        QFETCH(QString, table);
        QFETCH(QString, expected);
        QCOMPARE(ProjectFiles::tomlName(toml, table).value_or(QStringLiteral("<none>")), expected);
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
        // Started is not exec'ed: until then the child reads as a copy of this test.
        QTRY_COMPARE(firstArgument(shell.processId()), QStringLiteral("/bin/sh"));
        const ProcessDetails details = readProcessDetails(shell.processId(), QDir::homePath());
        shell.kill();
        shell.waitForFinished();
        QCOMPARE(details.commandLine.size(), ProcessDetailsLimits::commandLineLength);
        QVERIFY(details.commandLine.startsWith(QStringLiteral("/bin/sh -c sleep 30; true name xxx")));
        QVERIFY(details.commandLine.endsWith(QChar(0x2026)));
        QCOMPARE(details.program, QStringLiteral("sh"));
    }

    // Read by pid and start time: a pid that names another process than the listed one gives nothing.
    void readsByPidAndStartTime()
    {
        QTemporaryDir dir;
        QVERIFY(makeEntry(QDir(dir.path()), R"(keyed/package.json={"name":"keyed-app"})"));
        ListenerProcess listener({}, dir.filePath(QStringLiteral("keyed")));
        const quint64 started = processStartTime(listener.pid()).value();
        const ProcessKey listed{listener.pid(), started};
        const ProcessKey reused{listener.pid(), started + 1};
        QHash<ProcessKey, ProcessDetails> read;
        for (const ProcessKey &process : {listed, reused})
            read.insert(process, readCommandLine(process));
        QCOMPARE(read.size(), 2);
        QCOMPARE(read.value(listed).program, QStringLiteral("kestrum-test-listener"));
        QVERIFY(read.contains(reused));
        QVERIFY(read.value(reused).commandLine.isEmpty());

        QCOMPARE(QCoro::waitFor(walkProjectName(listed)), std::optional<QString>(QStringLiteral("keyed-app")));
        QCOMPARE(QCoro::waitFor(walkProjectName(reused)), std::optional<QString>(QString()));
    }

    // A process in a mount namespace of its own sees other files at the same paths: its project is read from its
    // files, through its root, not from ours. Also when it is shut in a folder of ours (chroot), and the walk never
    // climbs above that folder.
    void processInAnotherMountNamespace_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("script"); // run as root in a mount namespace of its own; "<top>" is the fixture
        QTest::addColumn<QString>("expected");

        QTest::newRow("a tmpfs of its own over the working folder")
            << QStringList{R"(app/package.json={"name":"ours"})"}
            << "mount -t tmpfs kestrum-test <top>/app && printf '{\"name\":\"theirs\"}' > <top>/app/package.json"
               " && cd <top>/app && exec sleep 60"
            << "theirs";
        // Through our view its folder would be <top>/jail/work/sub, and the package.json at <top> would name it.
        QTest::newRow("shut in a folder of ours")
            << QStringList{R"(package.json={"name":"ours"})", "jail/work/sub/", "jail/usr/", "jail/bin=<link:usr/bin>",
                           "jail/lib=<link:usr/lib>", "jail/lib64=<link:usr/lib64>"}
            << "mount --bind /usr <top>/jail/usr && exec chroot <top>/jail /bin/sh -c 'cd /work/sub && exec sleep 60'"
            << "sub";
    }

    void processInAnotherMountNamespace()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, script);
        QFETCH(QString, expected);
        if (!canMakeMountNamespaces())
            QSKIP("making a mount namespace needs root and unshare");
        QTemporaryDir dir;
        const QDir top(canonical(dir.path()));
        for (const QString &entry : entries)
            QVERIFY2(makeEntry(top, entry), qPrintable(entry));
        QProcess child;
        child.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                                QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                                script.replace(QStringLiteral("<top>"), top.path())});
        QVERIFY(child.waitForStarted());
        QTRY_VERIFY2(firstArgument(child.processId()) == QStringLiteral("sleep") || child.state() == QProcess::NotRunning,
                     qPrintable(firstArgument(child.processId())));
        QVERIFY2(child.state() == QProcess::Running, child.readAllStandardError().constData());
        const qint64 pid = child.processId();
        const ProcessDetails details = readProcessDetails(pid, QDir::homePath());
        const std::optional<QString> walked =
            QCoro::waitFor(walkProjectName({pid, processStartTime(pid).value_or(0)}));
        child.kill();
        child.waitForFinished();
        QCOMPARE(details.projectName, expected);
        QCOMPARE(walked, std::optional(expected));
        QCOMPARE(details.program, QStringLiteral("sleep"));
    }

    // One working folder that never answers (a hung mount, stood in for by a walk that blocks) costs its process
    // its project name and nothing else: the scan does not wait for it, later processes still get their details
    // and the quiet rules their program, and the process is not walked again.
    void aHungFolderHoldsOnlyItsOwnProcess()
    {
        QTemporaryDir dir;
        const QDir top(canonical(dir.path()));
        QVERIFY(makeEntry(top, "stuck/"));
        QVERIFY(makeEntry(top, R"(fine/package.json={"name":"fine-app"})"));
        QVERIFY(makeEntry(top, R"(later/package.json={"name":"later-app"})"));
        HungFolder hung(top.filePath(QStringLiteral("stuck")));
        LogCapture log;

        ListenerProcess stuck({}, top.filePath(QStringLiteral("stuck")));
        ListenerProcess fine({}, top.filePath(QStringLiteral("fine")));
        PortScanner scanner;
        scan(scanner);
        QVERIFY(listedPort(scanner, stuck.pid()));
        // The scan ended with the walk still held: command lines and programs are read all the same.
        QCOMPARE(hung.left(), 0);
        QTRY_VERIFY(listedDetails(scanner, stuck.pid()).commandLine.startsWith(qEnvironmentVariable("KESTRUM_TEST_LISTENER")));
        QTRY_COMPARE(listedDetails(scanner, stuck.pid()).program, QStringLiteral("kestrum-test-listener"));
        QTRY_COMPARE(listedDetails(scanner, fine.pid()).program, QStringLiteral("kestrum-test-listener"));
        QTRY_COMPARE(listedDetails(scanner, fine.pid()).projectName, QStringLiteral("fine-app"));
        QTRY_COMPARE(hung.entered(), 1);
        QCOMPARE(hung.left(), 0);

        const QString timedOut = QStringLiteral("⚠️ The working folder of process %1 did not answer").arg(stuck.pid());
        QTRY_VERIFY_WITH_TIMEOUT(!log.linesStartingWith(timedOut).isEmpty(),
                                 10 * int(ProcessDetailsLimits::walkDeadline.count()));

        // A process listed after the walk timed out is walked; the stuck one is not walked again.
        ListenerProcess later({}, top.filePath(QStringLiteral("later")));
        scan(scanner);
        QTRY_COMPARE(listedDetails(scanner, later.pid()).projectName, QStringLiteral("later-app"));
        scan(scanner);
        QCOMPARE(hung.entered(), 1);

        // Once the folder answers, what the late walk found is dropped.
        hung.release();
        QTRY_COMPARE(hung.left(), 1);
        QTest::qWait(50);
        QVERIFY(listedPort(scanner, stuck.pid()));
        QCOMPARE(listedDetails(scanner, stuck.pid()).projectName, QString());
        QCOMPARE(log.linesStartingWith(timedOut).size(), 1);
    }

    // A process that holds its memory lock holds the read of its command line, off the scan's thread: the scan
    // waits for it only so long and lists the process by its command name meanwhile; what the read finds comes in
    // when it ends, for the processes still listed, and their walks follow.
    void aHeldCommandLineComesInLater()
    {
        QTemporaryDir dir;
        const QDir top(canonical(dir.path()));
        QVERIFY(makeEntry(top, R"(slow/package.json={"name":"slow-app"})"));
        ListenerProcess slow({}, top.filePath(QStringLiteral("slow")));
        ListenerProcess leaving;
        HeldCommandLine held(slow.pid());
        LogCapture log;

        PortScanner scanner;
        scan(scanner);
        QTRY_COMPARE(held.entered(), 1);
        QCOMPARE(held.left(), 0);
        QVERIFY(listedPort(scanner, slow.pid()));
        QVERIFY(listedPort(scanner, leaving.pid()));
        // Not read yet, rather than read as unreadable.
        const ProcessKey slowKey = processKey(*listedPort(scanner, slow.pid()));
        const ProcessKey leavingKey = processKey(*listedPort(scanner, leaving.pid()));
        QVERIFY(!scanner.processDetails().contains(slowKey));
        QVERIFY(!scanner.processDetails().contains(leavingKey));
        QCOMPARE(log.linesStartingWith(QStringLiteral("⚠️ The command lines of ")).size(), 1);

        // One process leaves while the read is out, another comes and is read as usual.
        leaving.stop();
        ListenerProcess newcomer;
        scan(scanner);
        QVERIFY(!listedPort(scanner, leaving.pid()));
        QTRY_COMPARE(listedDetails(scanner, newcomer.pid()).program, QStringLiteral("kestrum-test-listener"));
        QCOMPARE(held.left(), 0);

        held.release();
        QTRY_COMPARE(listedDetails(scanner, slow.pid()).program, QStringLiteral("kestrum-test-listener"));
        QVERIFY(listedDetails(scanner, slow.pid()).commandLine.startsWith(qEnvironmentVariable("KESTRUM_TEST_LISTENER")));
        QVERIFY(!scanner.processDetails().contains(leavingKey));
        QTRY_COMPARE(listedDetails(scanner, slow.pid()).projectName, QStringLiteral("slow-app"));
    }

    // A read that ends after its scanner is gone finds nothing to write into.
    void aHeldCommandLineOutlivesItsScanner()
    {
        ListenerProcess listener;
        HeldCommandLine held(listener.pid());
        auto scanner = std::make_unique<PortScanner>();
        scanner->startScan();
        QTRY_COMPARE(held.entered(), 1);
        scanner.reset();
        held.release();
        QTRY_COMPARE(held.left(), 1);
        // Turns of the event loop for the read's end to land, on nothing.
        QTest::qWait(100);
    }
};

QTEST_GUILESS_MAIN(TestProcessDetails)
#include "tst_processdetails.moc"
