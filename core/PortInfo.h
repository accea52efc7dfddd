#pragma once

#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

// What tells one listed port from another across scans, for the hot paths that compare many ports: its pid and
// port, and for a listener whose pid /proc hides, its socket, since pid 0 names no one.
struct PortIdentity
{
    qint64 pid = 0;
    qint64 port = 0;
    quint64 socket = 0; // the socket's inode for a row without a pid, else 0

    friend bool operator==(const PortIdentity &, const PortIdentity &) = default;
    friend size_t qHash(const PortIdentity &identity, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, identity.pid, identity.port, identity.socket);
    }
};

// One listening TCP port as the tool reported it.
struct PortInfo
{
    Q_GADGET
    Q_PROPERTY(QString id READ idText CONSTANT)
    Q_PROPERTY(QString command MEMBER command CONSTANT)
    Q_PROPERTY(qint64 pid MEMBER pid CONSTANT)
    Q_PROPERTY(qint64 port MEMBER port CONSTANT)
    Q_PROPERTY(QString rawLine MEMBER rawLine CONSTANT)
    Q_PROPERTY(QString exposedAddress MEMBER exposedAddress CONSTANT)
    Q_PROPERTY(QString key READ key CONSTANT)

public:
    QUuid id;
    QString command;
    qint64 pid = 0;
    qint64 port = 0;
    QString rawLine;
    // When the process started, read as the port was first listed; none when it could not be read. A kill
    // checks it so that a reused pid is never signalled.
    std::optional<quint64> startTime{};
    // The address the socket is bound to when other machines can reach it ("*:3000"), else empty; read with
    // the rest of the line, so a view never parses rawLine again.
    QString exposedAddress{};
    // The listening socket's inode, 0 when the line did not give it: processes that forked with the socket open
    // share it, and all of them hold the port.
    quint64 socketInode = 0;
    // For a listener of another user's that the listing could not show (the kernel's socket table names it):
    // the account it runs as. Empty for the listing's own rows. Such a row's pid is 0 when /proc hides whose it is.
    QString user{};
    // Read from the kernel's socket table: a listener the listing tool could not show, so one whose process
    // Kestrum may not signal. As root the listing shows every user's, and their rows name the user too.
    bool fromSocketTable = false;
    // The bound host in its family's text form ("127.0.0.1", "::1", "0.0.0.0", "::"); empty when the line did not
    // say. Matching a container's publication needs the family, which lsof's "*" leaves out.
    QString boundHost{};

    // "{pid}-{port}": the identity of a port across scans.
    [[nodiscard]] QString key() const { return portKey(pid, port); }
    [[nodiscard]] PortIdentity identity() const { return {pid, port, pid > 0 ? 0 : socketInode}; }
    [[nodiscard]] QString idText() const { return id.toString(QUuid::WithoutBraces); }

    [[nodiscard]] static QString portKey(qint64 pid, qint64 port);
    // The command as shown: another user's listener whose process /proc hides has none.
    [[nodiscard]] static QString shownCommand(const QString &command)
    {
        return command.isEmpty() ? QStringLiteral("(hidden)") : command;
    }

    // A port is the same port whatever scan it came from: id, command, line and address take no part.
    friend bool operator==(const PortInfo &a, const PortInfo &b) { return a.pid == b.pid && a.port == b.port; }
};

// Inclusive bounds of the ports to show.
struct PortRange
{
    Q_GADGET
    Q_PROPERTY(qint64 lower MEMBER lower CONSTANT)
    Q_PROPERTY(qint64 upper MEMBER upper CONSTANT)

public:
    qint64 lower = 0;
    qint64 upper = 0;

    [[nodiscard]] bool contains(qint64 port) const { return lower <= port && port <= upper; }
    friend bool operator==(const PortRange &, const PortRange &) = default;
};

// The first row of each port number, in order: one per number, though a process may list it for each address
// family and several processes may share it.
[[nodiscard]] QList<PortInfo> onePerPort(const QList<PortInfo> &ports);

// A version 4 UUID from the fast generator: a scan makes one per record.
[[nodiscard]] QUuid makeRecordId();

Q_DECLARE_METATYPE(PortInfo)
Q_DECLARE_METATYPE(PortRange)
