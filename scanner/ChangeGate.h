#pragma once

#include "platform/SockDiag.h"
#include "scanner/LsofRow.h"

#include <QHash>

#include <sys/types.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

// Tells, from the kernel's socket tables and /proc, whether a fresh listing would print the same rows as the
// one adopted last, for a small part of what the listing costs. Every doubt answers "changed".
//
// A listing changes when a socket starts or stops listening or is bound again elsewhere (the listening
// sockets' inodes, families, addresses and ports differ), when a listed process ends, closes or hands on its
// socket, or is renamed or changes owner (each listed row's /proc/{pid}/fd/{fd}, comm and owner), and when a
// process holds a listening socket it was not listed with (the files of every process that appeared, or became
// readable, since the last look). The listing shows only our network namespace's sockets, and so does the gate.
//
// Not seen, while nothing else changes: a process that was already there taking in a listening socket it was
// not listed with over a Unix socket, or dup()ing one of its listed sockets to a lower fd (which moves the
// row lsof prints first).
class ChangeGate
{
public:
    // A NETLINK_SOCK_DIAG socket, or -1 with errno set.
    using SocketOpener = SockDiag::Opener;
    [[nodiscard]] static int openSockDiag() { return SockDiag::openSocket(); }

    explicit ChangeGate(SocketOpener opener = openSockDiag);
    ~ChangeGate();
    ChangeGate(const ChangeGate &) = delete;
    ChangeGate &operator=(const ChangeGate &) = delete;

    // Once the gate has given up for good (netlink or /proc refused; logged once) this is always false, and
    // so the listing runs on every scan. Otherwise true only when the adopted listing still holds; advances
    // what counts as a new process.
    [[nodiscard]] bool unchanged();

    // Before the listing runs: the state its rows are checked against.
    void prepare();
    // After it ran: keeps its rows as the reference when they agree with what prepare() saw; false when not,
    // and when the listing had rows the gate cannot check (none given).
    bool adopt(std::optional<std::vector<LsofSocket>> rows);
    void forget();

    using Listening = ListeningSocket;
    using Row = LsofSocket;
    // What the listing prints of a process besides its sockets: COMMAND and USER.
    struct Look
    {
        std::array<char, 16> comm{};
        uid_t uid = 0;
        friend bool operator==(const Look &, const Look &) = default;
    };
    struct Process
    {
        quint64 dirInode = 0; // /proc/{pid}'s inode: a pid that went to another process gets a new one
        bool readable = false; // its files could be read: they were walked, or listed
    };

private:
    bool ensureOpen();
    void giveUp(const QString &reason);
    bool readListening(std::vector<Listening> &out);
    bool listProcesses(QHash<qint32, quint64> &out);
    [[nodiscard]] quint64 netnsOf(int dir, const char *path) const;
    [[nodiscard]] bool lookAt(qint32 pid, Look &out) const;
    [[nodiscard]] bool rowsStillHold() const;
    enum class Walk { Clean, Unreadable, Holds };
    [[nodiscard]] Walk walk(qint32 pid) const;
    [[nodiscard]] bool isListed(qint32 pid, qint32 fd, quint64 inode) const;

    SocketOpener m_opener;
    bool m_openRefused = false; // set by the opener: a dump that failed was refused its socket, and says so
    SockDiag m_sockDiag;
    bool m_working = true;
    int m_proc = -1;

    bool m_hasReference = false;
    std::vector<Listening> m_listening; // sorted
    QHash<qint32, Process> m_processes;
    std::vector<Row> m_rows; // sorted by pid, then fd
    QHash<qint32, Look> m_looks;

    bool m_prepared = false;
    std::vector<Listening> m_pendingListening;
    QHash<qint32, Process> m_pendingProcesses;
    QHash<qint32, Look> m_pendingLooks;
};
