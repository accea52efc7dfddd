/*
 * Builds the scan's listening-port rows without running lsof. The kernel's socket table gives the
 * listening TCP sockets, and /proc tells which processes hold each one. Those holders are written
 * out as lsof-style text, so the same lsof reader turns them into rows. The rows then get their
 * start times and, when running as root, their owners' names. Sockets that no readable process
 * holds are added as other users' rows, and the whole list is ordered by port.
 */
#include "scanner/SocketListing.h"

#include "platform/ProcessStart.h"
#include "platform/ProcessTable.h"
#include "platform/SockDiag.h"
#include "scanner/LsofParser.h"
#include "scanner/UnlistedListeners.h"

#include <QSet>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The width of lsof's COMMAND column in characters; lsofCommandName cuts at it.
constexpr qsizetype lsofCommandWidth = 9;

// The NAME column's address: "*" for either family's wildcard, an IPv6 address in brackets.
QString lsofAddress(const ListeningSocket &socket)
{
    const bool any = std::all_of(socket.address.cbegin(), socket.address.cend(), [](quint32 word) { return word == 0; });
    if (any)
        return QStringLiteral("*:%1").arg(socket.port);
    char text[INET6_ADDRSTRLEN] = {};
    // An address inet_ntop cannot render also falls back to the wildcard form.
    if (!::inet_ntop(socket.family, socket.address.data(), text, sizeof text))
        return QStringLiteral("*:%1").arg(socket.port);
    const QString host = QString::fromLatin1(text);
    return socket.family == AF_INET6 ? QStringLiteral("[%1]:%2").arg(host).arg(socket.port)
                                     : QStringLiteral("%1:%2").arg(host).arg(socket.port);
}

// Facts about one pid, read once however many sockets it holds. An empty command or no uid marks a
// process that could not be read.
struct Process
{
    QString command;
    QString user;
    std::optional<uid_t> uid;
};

} // namespace

// Each byte becomes one to four characters. For comm "my app", "my" (2), then "\x20" (6), then
// "app" (9) gives "my\x20app". A tab (0x09) becomes "^I", since 0x09 + 0x40 is 'I'.
QString lsofCommandName(QByteArrayView comm)
{
    QString name;
    for (const char byte : comm) {
        const auto c = static_cast<unsigned char>(byte);
        QString piece;
        if (c < 0x20)
            piece = QStringLiteral("^") + QChar(c + 0x40);
        else if (c == 0x7f)
            piece = QStringLiteral("^?");
        else if (c == u' ' || c >= 0x80)
            piece = QStringLiteral("\\x%1").arg(c, 2, 16, QChar(u'0'));
        else
            piece = QChar(c);
        if (name.size() + piece.size() > lsofCommandWidth)
            break;
        name += piece;
    }
    return name;
}

SocketListing readSocketListing(SockDiag &diag, const std::optional<QSet<quint16>> &ports, std::string_view procRoot)
{
    SocketListing listing;
    // One port is asked of the kernel alone; several are picked from the whole table.
    std::optional<std::vector<ListeningSocket>> sockets =
        ports && ports->size() == 1 ? diag.listeningOn(*ports->cbegin()) : diag.listening();
    if (!sockets) {
        listing.error = diag.lastError();
        return listing;
    }
    // A single port was already filtered by the kernel, and without `ports` every socket is kept.
    if (ports && ports->size() != 1) {
        std::erase_if(*sockets, [&](const ListeningSocket &socket) { return !ports->contains(socket.port); });
    }
    // Holds pointers into *sockets, so that vector must not change while the loop below runs.
    QHash<quint64, const ListeningSocket *> byInode;
    QSet<quint64> inodes;
    for (const ListeningSocket &socket : *sockets) {
        byInode.insert(socket.inode, &socket);
        inodes.insert(socket.inode);
    }

    // The listing tool's own lines, read by its own reader: the rows are the scan's, line for line.
    QHash<qint64, Process> processes;
    QHash<uid_t, QString> users;
    QString text = QStringLiteral("COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n");
    // Holders come per descriptor, so one pid can appear many times. The `processes` cache reads
    // its comm and owner only on the first of them.
    for (const SocketDescriptor &held : socketDescriptors(inodes, procRoot)) {
        auto process = processes.find(held.pid);
        if (process == processes.end()) {
            Process read;
            const std::optional<QByteArray> comm = processCommBytes(held.pid, procRoot);
            read.command = comm ? lsofCommandName(*comm) : QString();
            read.uid = processOwner(held.pid);
            if (read.uid) {
                auto name = users.constFind(*read.uid);
                if (name == users.cend())
                    name = users.insert(*read.uid, userName(*read.uid));
                read.user = *name;
            }
            process = processes.insert(held.pid, read);
        }
        // A process that ended between the walk and the reads is gone from the listing too.
        if (process->command.isEmpty() || !process->uid)
            continue;
        const ListeningSocket &socket = *byInode.value(held.inode);
        // The row follows lsof's shape: FD as "{fd}u", SIZE/OFF "0t0" and NODE "TCP", with DEVICE
        // carrying the socket inode.
        text += QStringLiteral("%1 %2 %3 %4u %5 %6 0t0 TCP %7 (LISTEN)\n")
                    .arg(process->command)
                    .arg(held.pid)
                    .arg(process->user)
                    .arg(held.fd)
                    .arg(socket.family == AF_INET6 ? QStringLiteral("IPv6") : QStringLiteral("IPv4"))
                    .arg(socket.inode)
                    .arg(lsofAddress(socket));
    }
    QList<PortInfo> rows = readLsofListing(text).ports;

    // As root the listing shows every user's listeners, and their rows say whose they are.
    const bool seesEveryone = ::geteuid() == 0;
    // Only as root, and only for non-root owners, does a row's user take the name looked up from
    // the uid. Other rows keep the user the reader gave them.
    for (PortInfo &row : rows) {
        row.startTime = processStartTime(row.pid);
        const Process &process = processes[row.pid];
        if (seesEveryone && process.uid && *process.uid != 0)
            row.user = process.user;
    }

    // What no process we may read holds: other users' listeners, each searched for no further.
    const QList<UnlistedListener> unlisted =
        findUnlistedListeners(rows, *sockets, procRoot, ::geteuid(), QList<qint64>{});
    UnlistedRows others = unlistedRows(unlisted);
    rows.append(others.rows);
    // The stable sort keeps the reader's order within a port, and puts unlisted rows after listed
    // ones on the same port.
    std::stable_sort(rows.begin(), rows.end(), [](const PortInfo &a, const PortInfo &b) { return a.port < b.port; });
    listing.rows = std::move(rows);
    listing.cgroups = std::move(others.cgroups);
    return listing;
}
