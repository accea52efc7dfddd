// Listening sockets the listing did not show, against real processes: a listener of another user that lsof,
// run as a third user, cannot see; what /proc and the cgroup hierarchy tell of it, and what they do not.
#include "platform/ProcessTable.h"
#include "platform/SockDiag.h"
#include "scanner/LsofParser.h"
#include "scanner/LsofRunner.h"
#include "scanner/UnlistedListeners.h"

#include "ListenerProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <tuple>

namespace {

constexpr uid_t listenerUid = 65534; // "nobody"
constexpr uid_t scanningUid = 65533; // the third user, who runs the listing

quint64 inodeOf(const QString &path)
{
    struct stat status{};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// N from /proc/{pid}/fd/{fd} when it reads "socket:[N]"; 0 otherwise.
quint64 socketInodeOf(qint64 pid, int fd)
{
    const QByteArray path = QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd).toLocal8Bit();
    char link[64];
    const ssize_t length = ::readlink(path.constData(), link, sizeof link);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof link))
        return 0;
    const QByteArray text(link, length);
    if (!text.startsWith("socket:[") || !text.endsWith(']'))
        return 0;
    return text.mid(8, text.size() - 9).toULongLong();
}

// The descriptor of a new loopback listener ("listen4 0", or "listen6 PORT"), and its port; {-1, 0} on failure.
std::pair<int, quint16> listenOn(ControlledListener &listener, const QString &command)
{
    const QStringList parts = listener.command(command).split(u' ');
    if (parts.size() != 2 || parts[0] == u"error")
        return {-1, 0};
    return {parts[0].toInt(), static_cast<quint16>(parts[1].toUInt())};
}

// The app's own listing, run through its runner and parser as another user.
QList<PortInfo> listingAs(uid_t uid, const QTemporaryDir &folder)
{
    const std::optional<QString> lsof = locateLsof(lsofCandidatePaths());
    if (!lsof)
        return {};
    const QString wrapper = folder.filePath(QStringLiteral("lsof-as-user"));
    QFile script(wrapper);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write(QStringLiteral("#!/bin/sh\nexec %1 %2 \"$@\"\n").arg(asUser(uid).join(u' '), *lsof).toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const LsofOutput output = QCoro::waitFor(runLsof(wrapper));
    return output.standardOutput ? parseLsofOutput(*output.standardOutput) : QList<PortInfo>();
}

QList<UnlistedListener> withInode(const QList<UnlistedListener> &listeners, quint64 inode)
{
    QList<UnlistedListener> found;
    std::copy_if(listeners.begin(), listeners.end(), std::back_inserter(found),
                 [inode](const UnlistedListener &listener) { return listener.inode == inode; });
    return found;
}

// Kernels before 5.7 send no cgroup id with a socket.
bool kernelSendsCgroupIds()
{
    utsname names{};
    int major = 0;
    int minor = 0;
    return ::uname(&names) == 0 && std::sscanf(names.release, "%d.%d", &major, &minor) == 2
           && (major > 5 || (major == 5 && minor >= 7));
}

// A cgroup of the test's own below the test process's cgroup, removed with its tree at the end.
class ChildCgroup
{
public:
    ChildCgroup(const QString &hierarchy, const QString &parent, const QString &relative)
        : m_path((parent == u"/" ? QString() : parent) + u'/' + relative)
        , m_directory(hierarchy + m_path)
        , m_top(hierarchy + (parent == u"/" ? QString() : parent) + u'/' + relative.section(u'/', 0, 0))
        , m_made(QDir().mkpath(m_directory))
    {
    }
    ~ChildCgroup()
    {
        // Innermost first: a cgroup with children cannot be removed.
        for (QString dir = m_directory; dir.size() >= m_top.size(); dir = QFileInfo(dir).path())
            ::rmdir(QFile::encodeName(dir).constData());
    }
    ChildCgroup(const ChildCgroup &) = delete;
    ChildCgroup &operator=(const ChildCgroup &) = delete;

    [[nodiscard]] bool made() const { return m_made; }
    [[nodiscard]] QString path() const { return m_path; }           // as /proc/{pid}/cgroup names it
    [[nodiscard]] QString directory() const { return m_directory; } // in the mounted hierarchy

private:
    QString m_path;
    QString m_directory;
    QString m_top;
    bool m_made = false;
};

} // namespace

class TestUnlistedListeners : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findsAnotherUsersListener_data()
    {
        QTest::addColumn<bool>("procReadable");
        QTest::newRow("/proc readable") << true;
        QTest::newRow("/proc hidden") << false;
    }
    // A listener of "nobody" on one port over IPv4 and IPv6 is not in a listing run as a third user, and comes
    // back as two sockets with their owner, and with its pid and command where /proc shows them. The third
    // user's own listener is listed, and so never comes back.
    void findsAnotherUsersListener()
    {
        QFETCH(bool, procReadable);
        if (::geteuid() != 0)
            QSKIP("starting processes as other users needs root");
        if (!helperRunsAs(listenerUid) || !helperRunsAs(scanningUid))
            QSKIP("the helper program is out of other users' reach");

        ControlledListener foreign(asUser(listenerUid));
        QCOMPARE(foreign.command(QStringLiteral("rename foreign-daemon")), QStringLiteral("ok"));
        const auto [fd4, port] = listenOn(foreign, QStringLiteral("listen4 0"));
        QVERIFY(fd4 >= 0);
        const auto [fd6, port6] = listenOn(foreign, QStringLiteral("listen6 %1").arg(port));
        const quint64 inode4 = socketInodeOf(foreign.pid(), fd4);
        const quint64 inode6 = fd6 >= 0 ? socketInodeOf(foreign.pid(), fd6) : 0;
        QVERIFY(inode4 != 0);

        ControlledListener own(asUser(scanningUid));
        const auto [ownFd, ownPort] = listenOn(own, QStringLiteral("listen4 0"));
        QVERIFY(ownFd >= 0);
        const quint64 ownInode = socketInodeOf(own.pid(), ownFd);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QList<PortInfo> listed = listingAs(scanningUid, folder);
        const auto listedPort = [&listed](quint16 number) {
            return std::any_of(listed.begin(), listed.end(),
                               [number](const PortInfo &row) { return row.port == number; });
        };
        QVERIFY2(listedPort(ownPort), "the third user's listing misses its own listener");
        QVERIFY2(!listedPort(port), "the third user's listing shows another user's listener");

        const QTemporaryDir emptyProc;
        QVERIFY(emptyProc.isValid());
        const QByteArray procRoot = procReadable ? QByteArrayLiteral("/proc") : QFile::encodeName(emptyProc.path());
        SockDiag diag;
        const std::optional<std::vector<ListeningSocket>> listening = diag.listening();
        QVERIFY(listening);
        const std::optional<QList<UnlistedListener>> unlisted =
            findUnlistedListeners(listed, *listening, std::string_view(procRoot.constData(), procRoot.size()));
        QVERIFY(std::is_sorted(unlisted->begin(), unlisted->end(), [](const auto &a, const auto &b) {
            return a.port < b.port;
        }));
        QVERIFY(withInode(*unlisted, ownInode).isEmpty());
        for (const PortInfo &row : listed)
            QVERIFY(withInode(*unlisted, row.socketInode).isEmpty());

        const std::optional<QString> testCgroup = processCgroup(QCoreApplication::applicationPid());
        QList<std::tuple<quint64, int, QString>> expected{{inode4, AF_INET, QStringLiteral("127.0.0.1")}};
        if (inode6 != 0)
            expected.append({inode6, AF_INET6, QStringLiteral("::1")});
        for (const auto &[inode, family, address] : expected) {
            const QList<UnlistedListener> found = withInode(*unlisted, inode);
            QCOMPARE(found.size(), 1);
            const UnlistedListener &listener = found.first();
            QCOMPARE(listener.port, port);
            QCOMPARE(listener.family, family);
            QCOMPARE(listener.address, address);
            QCOMPARE(listener.uid, listenerUid);
            QCOMPARE(listener.userName, QStringLiteral("nobody"));
            QCOMPARE(listener.pid, procReadable ? foreign.pid() : 0);
            QCOMPARE(listener.command, procReadable ? QStringLiteral("foreign-daemon") : QString());
            // It runs in the test's cgroup; the socket itself says so even where /proc does not.
            if (testCgroup && kernelSendsCgroupIds())
                QCOMPARE(listener.cgroup, testCgroup);
        }
        if (inode6 != 0)
            QCOMPARE(port6, port);
        // One entry for each socket of the port, none for the port as a whole.
        QCOMPARE(std::count_if(unlisted->begin(), unlisted->end(),
                               [port](const UnlistedListener &listener) { return listener.port == port; }),
                 expected.size());
    }

    // A socket's cgroup id is the inode of its process's cgroup directory, and names that cgroup back; in a
    // cgroup made after the first walk, the cache walks again to find it.
    void cgroupOfASocket_data()
    {
        QTest::addColumn<QString>("childCgroup"); // below the test's own; empty: the test's own
        QTest::newRow("the test's cgroup") << QString();
        QTest::newRow("a nested cgroup of its own")
            << QStringLiteral("kestrum-test-%1/inner dir").arg(QCoreApplication::applicationPid());
    }
    void cgroupOfASocket()
    {
        QFETCH(QString, childCgroup);
        const QString hierarchy = cgroupHierarchyRoot();
        if (hierarchy.isEmpty())
            QSKIP("no cgroup v2 hierarchy mounted");
        if (!kernelSendsCgroupIds())
            QSKIP("this kernel sends no cgroup ids");
        const std::optional<QString> testCgroup = processCgroup(QCoreApplication::applicationPid());
        QVERIFY(testCgroup && testCgroup->startsWith(u'/'));
        // Warms the shared cache before the child cgroup exists.
        QCOMPARE(cgroupPathOfId(inodeOf(hierarchy + *testCgroup)), testCgroup);

        std::optional<ChildCgroup> child;
        QStringList wrapper;
        QString expected = *testCgroup;
        if (!childCgroup.isEmpty()) {
            if (::geteuid() != 0)
                QSKIP("making cgroups needs root");
            child.emplace(hierarchy, *testCgroup, childCgroup);
            if (!child->made())
                QSKIP("cannot make a cgroup here");
            // Moves itself in before the listener starts: a socket belongs to the cgroup it was made in.
            wrapper = {QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("echo $$ > \"$0/cgroup.procs\" && exec \"$@\""), child->directory()};
            expected = child->path();
        }
        ControlledListener listener(wrapper);
        const auto [fd, port] = listenOn(listener, QStringLiteral("listen4 0"));
        QVERIFY(fd >= 0);
        const quint64 inode = socketInodeOf(listener.pid(), fd);
        QCOMPARE(processCgroup(listener.pid()), std::optional(expected));

        SockDiag diag;
        const std::optional<std::vector<ListeningSocket>> sockets = diag.listeningOn(port);
        QVERIFY(sockets);
        const auto socket = std::find_if(sockets->begin(), sockets->end(),
                                         [inode](const ListeningSocket &s) { return s.inode == inode; });
        QVERIFY(socket != sockets->end());
        QCOMPARE(socket->cgroupId, inodeOf(hierarchy + expected));
        QCOMPARE(cgroupPathOfId(socket->cgroupId), std::optional(expected));

        const QList<UnlistedListener> found = withInode(findUnlistedListeners({}, *sockets), inode);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().cgroup, std::optional(expected));
        QCOMPARE(found.first().pid, listener.pid());
        listener.end();
    }

    // A socket the listing showed does not come back, whatever pid it was listed with; a holder is searched for
    // only among the processes asked for.
    void listedSocketsStayOut()
    {
        ControlledListener listener;
        const auto [fd, port] = listenOn(listener, QStringLiteral("listen4 0"));
        QVERIFY(fd >= 0);
        const quint64 inode = socketInodeOf(listener.pid(), fd);
        SockDiag diag;
        const std::optional<std::vector<ListeningSocket>> listening = diag.listening();
        QVERIFY(listening);
        QList<UnlistedListener> unlisted = withInode(findUnlistedListeners({}, *listening), inode);
        QCOMPARE(unlisted.size(), 1);
        QCOMPARE(unlisted.first().pid, listener.pid());
        unlisted = withInode(findUnlistedListeners({}, *listening, "/proc", std::nullopt, QList<qint64>{}), inode);
        QCOMPARE(unlisted.size(), 1);
        QCOMPARE(unlisted.first().pid, 0);
        unlisted = withInode(findUnlistedListeners({}, *listening, "/proc", std::nullopt, QList<qint64>{listener.pid()}), inode);
        QCOMPARE(unlisted.first().pid, listener.pid());
        PortInfo row;
        row.pid = 1;
        row.port = 1;
        row.socketInode = inode;
        QVERIFY(withInode(findUnlistedListeners({row}, *listening), inode).isEmpty());
    }

    void processCgroupLine_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("cgroup"); // null: none
        QTest::newRow("unified") << QByteArray("0::/user.slice/user-1000.slice/session-2.scope\n")
                                 << QStringLiteral("/user.slice/user-1000.slice/session-2.scope");
        QTest::newRow("hybrid, after the version 1 lines")
            << QByteArray("2:cpu,cpuacct:/\n1:name=systemd:/system.slice/a.service\n0::/system.slice/a.service\n")
            << QStringLiteral("/system.slice/a.service");
        QTest::newRow("root, no newline") << QByteArray("0::/") << QStringLiteral("/");
        QTest::newRow("a space in a name") << QByteArray("0::/app.slice/my app.scope\n")
                                           << QStringLiteral("/app.slice/my app.scope");
        QTest::newRow("version 1 only") << QByteArray("3:memory:/x\n1:name=systemd:/x\n")
                                        << QString();
        QTest::newRow("a version 1 line that starts alike") << QByteArray("10::/x\n") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }
    // The "0::" line of a cgroup file, under a proc root of the test's own.
    void processCgroupLine()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, cgroup);
        QTemporaryDir proc;
        QVERIFY(proc.isValid() && QDir(proc.path()).mkdir(QStringLiteral("42")));
        QFile cgroupFile(proc.filePath(QStringLiteral("42/cgroup")));
        QVERIFY(cgroupFile.open(QIODevice::WriteOnly));
        cgroupFile.write(file);
        cgroupFile.close();
        const QByteArray root = QFile::encodeName(proc.path());
        const std::optional<QString> read = processCgroup(42, std::string_view(root.constData(), root.size()));
        QCOMPARE(read.has_value(), !cgroup.isNull());
        if (read)
            QCOMPARE(*read, cgroup);
        QVERIFY(!processCgroup(43, std::string_view(root.constData(), root.size())));
    }

    // The walk over a tree of plain directories: paths by inode, a walk again only on a miss and not again for
    // an id a fresh walk did not find, its caps, and nothing followed out of the tree.
    void cgroupPathsOfADirectoryTree()
    {
        QTemporaryDir tree;
        QTemporaryDir outside;
        QVERIFY(tree.isValid() && outside.isValid());
        const QDir root(tree.path());
        QVERIFY(root.mkpath(QStringLiteral("a/b/c")) && root.mkpath(QStringLiteral("d")));
        QVERIFY(QFile::link(outside.path(), tree.filePath(QStringLiteral("link"))));
        QFile plain(tree.filePath(QStringLiteral("a/file")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        CgroupPaths paths(tree.path());
        QCOMPARE(paths.walks(), 0);
        QCOMPARE(paths.pathOf(inodeOf(tree.path())), std::optional(QStringLiteral("/")));
        QCOMPARE(paths.pathOf(inodeOf(tree.filePath(QStringLiteral("a/b/c")))),
                 std::optional(QStringLiteral("/a/b/c")));
        QCOMPARE(paths.pathOf(inodeOf(tree.filePath(QStringLiteral("d")))), std::optional(QStringLiteral("/d")));
        QCOMPARE(paths.walks(), 1);
        QVERIFY(!paths.pathOf(0));
        QCOMPARE(paths.walks(), 1);

        QVERIFY(!paths.pathOf(inodeOf(outside.path())));
        QVERIFY(!paths.pathOf(inodeOf(plain.fileName())));
        QCOMPARE(paths.walks(), 3);
        QVERIFY(!paths.pathOf(inodeOf(outside.path())));
        QCOMPARE(paths.walks(), 3);

        QVERIFY(root.mkpath(QStringLiteral("a/new")));
        QCOMPARE(paths.pathOf(inodeOf(tree.filePath(QStringLiteral("a/new")))),
                 std::optional(QStringLiteral("/a/new")));
        QCOMPARE(paths.walks(), 4);
        QVERIFY(root.rmdir(QStringLiteral("d")));
        QCOMPARE(paths.pathOf(inodeOf(tree.filePath(QStringLiteral("a")))), std::optional(QStringLiteral("/a")));
        QCOMPARE(paths.walks(), 4);
    }

    void cgroupPathsCaps_data()
    {
        QTest::addColumn<int>("maxDepth");
        QTest::addColumn<int>("maxDirectories");
        QTest::addColumn<int>("found"); // of the root and the 5 directories of a/b/c/d/e
        QTest::newRow("no caps reached") << 16 << 100 << 6;
        QTest::newRow("two levels") << 2 << 100 << 3;
        QTest::newRow("the root alone") << 0 << 100 << 1;
        QTest::newRow("four directories") << 16 << 4 << 4;
        QTest::newRow("none") << 16 << 0 << 0;
    }
    void cgroupPathsCaps()
    {
        QFETCH(int, maxDepth);
        QFETCH(int, maxDirectories);
        QFETCH(int, found);
        QTemporaryDir tree;
        QVERIFY(tree.isValid() && QDir(tree.path()).mkpath(QStringLiteral("a/b/c/d/e")));
        CgroupPaths paths(tree.path(), maxDepth, maxDirectories);
        QString relative;
        int known = paths.pathOf(inodeOf(tree.path())) ? 1 : 0;
        for (const QString &name : QStringList{"a", "b", "c", "d", "e"}) {
            relative += u'/' + name;
            const std::optional<QString> path = paths.pathOf(inodeOf(tree.path() + relative));
            if (path) {
                QCOMPARE(*path, relative);
                ++known;
            }
        }
        QCOMPARE(known, found);
    }
};

QTEST_GUILESS_MAIN(TestUnlistedListeners)
#include "tst_unlistedlisteners.moc"
