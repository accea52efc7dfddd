// The kernel's listening sockets and what /proc says of the processes behind them, against real listeners: the
// dump must name each socket as the process's own descriptor table does.
#include "platform/ProcessTable.h"
#include "platform/SockDiag.h"

#include "ListenerProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// N from /proc/{pid}/fd/{fd} when it reads "socket:[N]"; 0 otherwise.
quint64 socketInodeOf(qint64 pid, int fd)
{
    const QByteArray path = QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd).toLocal8Bit();
    char link[64];
    const ssize_t length = ::readlink(path.constData(), link, sizeof link - 1);
    if (length <= 0)
        return 0;
    const QByteArray text(link, length);
    if (!text.startsWith("socket:[") || !text.endsWith(']'))
        return 0;
    return text.mid(8, text.size() - 9).toULongLong();
}

// Every socket inode in a process's descriptor table.
QSet<quint64> socketInodesOf(qint64 pid)
{
    QSet<quint64> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (const quint64 inode = socketInodeOf(pid, name.toInt()))
            inodes.insert(inode);
    }
    return inodes;
}

std::optional<ListeningSocket> withInode(const std::vector<ListeningSocket> &sockets, quint64 inode)
{
    const auto it = std::find_if(sockets.begin(), sockets.end(),
                                 [inode](const ListeningSocket &socket) { return socket.inode == inode; });
    return it == sockets.end() ? std::nullopt : std::optional(*it);
}

// "FD PORT" from the controlled listener, or {-1, 0}.
std::pair<int, quint16> listenOn(ControlledListener &listener, const char *command)
{
    const QStringList parts = listener.command(QString::fromLatin1(command) + QStringLiteral(" 0")).split(u' ');
    if (parts.size() != 2 || parts[0] == u"error")
        return {-1, 0};
    return {parts[0].toInt(), static_cast<quint16>(parts[1].toUInt())};
}

} // namespace

class TestSockDiag : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findsListeners_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("family");
        QTest::addColumn<QList<quint32>>("address"); // as the kernel gives it, in network order
        QTest::newRow("IPv4") << "listen4" << AF_INET << QList<quint32>{htonl(INADDR_LOOPBACK), 0, 0, 0};
        QTest::newRow("IPv6") << "listen6" << AF_INET6 << QList<quint32>{0, 0, 0, htonl(1)};
    }
    // Both dumps find the listener by the inode its descriptor names, with its port, address and owner; once it
    // closes, neither does, on the same netlink socket.
    void findsListeners()
    {
        QFETCH(QString, command);
        QFETCH(int, family);
        QFETCH(QList<quint32>, address);

        ControlledListener listener;
        const auto [fd, port] = listenOn(listener, qPrintable(command));
        if (fd < 0 && family == AF_INET6)
            QSKIP("no IPv6 loopback here");
        QVERIFY(fd >= 0);
        const quint64 inode = socketInodeOf(listener.pid(), fd);
        QVERIFY(inode != 0);

        SockDiag diag;
        const std::optional<std::vector<ListeningSocket>> all = diag.listening();
        QVERIFY(all);
        QCOMPARE(diag.lastError(), 0);
        QVERIFY(std::is_sorted(all->begin(), all->end()));
        const std::optional<ListeningSocket> found = withInode(*all, inode);
        QVERIFY(found);
        QCOMPARE(found->port, port);
        QCOMPARE(int(found->family), family);
        QCOMPARE(QList<quint32>(found->address.begin(), found->address.end()), address);
        QCOMPARE(found->uid, ::getuid());

        const std::optional<std::vector<ListeningSocket>> on = diag.listeningOn(port);
        QVERIFY(on);
        QVERIFY(std::is_sorted(on->begin(), on->end()));
        QVERIFY(!on->empty());
        for (const ListeningSocket &socket : *on)
            QCOMPARE(socket.port, port);
        const std::optional<ListeningSocket> foundOn = withInode(*on, inode);
        QVERIFY(foundOn);
        QVERIFY(*foundOn == *found);

        QCOMPARE(listener.command(QStringLiteral("close %1").arg(fd)), QStringLiteral("ok"));
        const std::optional<std::vector<ListeningSocket>> afterAll = diag.listening();
        const std::optional<std::vector<ListeningSocket>> afterOn = diag.listeningOn(port);
        QVERIFY(afterAll && afterOn);
        QVERIFY(!withInode(*afterAll, inode));
        QVERIFY(!withInode(*afterOn, inode));
    }

    // More listeners than one netlink reply holds: every one of them, each once.
    void findsEveryListenerOfALongDump()
    {
        ListenerProcess listeners({QStringLiteral("--count"), QStringLiteral("600")});
        const QSet<quint64> inodes = socketInodesOf(listeners.pid());
        QCOMPARE(inodes.size(), 600);

        SockDiag diag;
        const std::optional<std::vector<ListeningSocket>> all = diag.listening();
        QVERIFY(all);
        QSet<quint64> found;
        for (const ListeningSocket &socket : *all) {
            if (!inodes.contains(socket.inode))
                continue;
            QVERIFY2(!found.contains(socket.inode), "a socket came twice");
            found.insert(socket.inode);
            QCOMPARE(int(socket.family), AF_INET);
            QCOMPARE(socket.uid, ::getuid());
        }
        QCOMPARE(found, inodes);
    }

    void failsWithTheOpenersError_data()
    {
        QTest::addColumn<int>("error");
        QTest::newRow("refused") << EACCES;
        QTest::newRow("out of descriptors") << EMFILE;
        QTest::newRow("no such protocol") << EPROTONOSUPPORT;
    }
    // None with the opener's errno, and the next dump asks the opener again.
    void failsWithTheOpenersError()
    {
        QFETCH(int, error);
        int asked = 0;
        SockDiag diag([&asked, error] {
            if (++asked > 2)
                return SockDiag::openSocket();
            errno = error;
            return -1;
        });
        QVERIFY(!diag.listening());
        QCOMPARE(diag.lastError(), error);
        QVERIFY(!diag.listeningOn(22));
        QCOMPARE(diag.lastError(), error);
        QCOMPARE(asked, 2);
        QVERIFY(diag.listening());
        QCOMPARE(diag.lastError(), 0);
        QCOMPARE(asked, 3);
        QVERIFY(diag.listening());
        QCOMPARE(asked, 3); // kept open
    }

    // A socket the kernel's diagnostics do not answer on fails the dump with an error, and is not kept.
    void failsOnASocketOfAnotherKind()
    {
        int asked = 0;
        SockDiag diag([&asked] {
            ++asked;
            return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        });
        QVERIFY(!diag.listening());
        QVERIFY(diag.lastError() != 0);
        QVERIFY(!diag.listening());
        QCOMPARE(asked, 2);
    }

    void isPassing_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("passing");
        for (const int error : {EINTR, EAGAIN, EMFILE, ENFILE, ENOBUFS, ENOMEM, EBUSY})
            QTest::addRow("%s", strerrorname_np(error)) << error << true;
        for (const int error : {0, EACCES, EPERM, EPROTONOSUPPORT, EINVAL})
            QTest::addRow("%s", error == 0 ? "none" : strerrorname_np(error)) << error << false;
    }
    void isPassing()
    {
        QFETCH(int, error);
        QFETCH(bool, passing);
        QCOMPARE(SockDiag::isPassing(error), passing);
    }

    // The listener and the workers it forked hold one socket; one opened after the forks is the listener's
    // alone, and a worker that closes its copy no longer holds it.
    void socketHoldersFindsForkedWorkers()
    {
        ControlledListener listener;
        const auto [shared, sharedPort] = listenOn(listener, "listen4");
        QVERIFY(shared >= 0);
        const qint64 first = listener.command(QStringLiteral("fork")).toLongLong();
        const qint64 second = listener.command(QStringLiteral("fork")).toLongLong();
        QVERIFY(first > 0 && second > 0);
        const auto [own, ownPort] = listenOn(listener, "listen4");
        QVERIFY(own >= 0);
        const quint64 sharedInode = socketInodeOf(listener.pid(), shared);
        const quint64 ownInode = socketInodeOf(listener.pid(), own);
        QVERIFY(sharedInode != 0 && ownInode != 0);
        QCOMPARE(socketInodeOf(first, shared), sharedInode);

        QList<qint64> all{listener.pid(), first, second};
        std::sort(all.begin(), all.end());
        QHash<quint64, QList<qint64>> holders = socketHolders({sharedInode, ownInode});
        QCOMPARE(holders.size(), 2);
        QCOMPARE(holders.value(sharedInode), all);
        QCOMPARE(holders.value(ownInode), QList<qint64>{listener.pid()});

        QCOMPARE(listener.command(QStringLiteral("to %1 close %2").arg(first).arg(shared)), QStringLiteral("ok"));
        all.removeOne(first);
        QCOMPARE(socketHolders({sharedInode}).value(sharedInode), all);

        // The same socket under a second descriptor of the listener still names it once.
        QCOMPARE(listener.command(QStringLiteral("close %1").arg(own)), QStringLiteral("ok"));
        holders = socketHolders({sharedInode, ownInode});
        QCOMPARE(holders.value(sharedInode), all);
        QVERIFY(!holders.contains(ownInode));
        QVERIFY(socketHolders({}).isEmpty());
    }

    // What /proc says of a child, also when its name holds the characters that end and split the command
    // field of its stat line.
    void describesAChild_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "worker";
        QTest::newRow("parenthesis and spaces") << "a) 1 2 (b";
        QTest::newRow("ends in a parenthesis") << "x (9) ";
    }
    void describesAChild()
    {
        QFETCH(QString, name);
        ControlledListener child;
        QCOMPARE(child.command(QStringLiteral("rename ") + name), QStringLiteral("ok"));
        QCOMPARE(processComm(child.pid()).value_or(QStringLiteral("<none>")), name);
        QCOMPARE(parentPid(child.pid()).value_or(-1), QCoreApplication::applicationPid());
        const std::optional<uid_t> owner = processOwner(child.pid());
        QVERIFY(owner);
        QCOMPARE(*owner, ::getuid());
    }

    void describesNoProcess_data()
    {
        QTest::addColumn<qint64>("pid");
        ControlledListener ended;
        const qint64 pid = ended.pid();
        ended.end();
        QTest::newRow("ended") << pid;
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-1);
        QTest::newRow("past any pid") << (qint64(1) << 40);
    }
    void describesNoProcess()
    {
        QFETCH(qint64, pid);
        QVERIFY(!processComm(pid));
        QVERIFY(!parentPid(pid));
        QVERIFY(!processOwner(pid));
        QVERIFY(!processCgroup(pid));
    }

    void userName_data()
    {
        QTest::addColumn<uid_t>("uid");
        QTest::addColumn<QString>("name");
        QTest::newRow("root") << uid_t(0) << "root";
        uid_t unknown = 3999999;
        while (::getpwuid(unknown))
            ++unknown;
        QTest::newRow("unknown") << unknown << QString::number(unknown);
    }
    void userName()
    {
        QFETCH(uid_t, uid);
        QFETCH(QString, name);
        QCOMPARE(::userName(uid), name);
    }
};

QTEST_GUILESS_MAIN(TestSockDiag)
#include "tst_sockdiag.moc"
