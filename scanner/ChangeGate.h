#pragma once

#include "scanner/KernelLook.h"
#include "scanner/LsofRow.h"

#include <QHash>

#include <sys/types.h>

#include <array>
#include <optional>
#include <vector>

// Tells, from the kernel's socket tables and /proc, whether a fresh listing would print the same rows as the
// one adopted last, for a small part of what the listing costs. Every doubt answers "changed".
//
// A listing changes when a socket starts or stops listening or is bound again elsewhere (the listening
// sockets' inodes, families, addresses and ports differ), when a listed process ends, is renamed or changes
// owner (each listed process's comm and owner), when a listed process closes or hands on its socket (its
// /proc/{pid}/fd/{fd} links are read when its count of open files moved, and on every look for a socket listed
// under more than one process), and when a process holds a listening socket it was not listed with (the files
// of every process that appeared, or became readable, since the last look). The listing shows only our network
// namespace's sockets, and so does the gate.
//
// Not seen, while nothing else changes: a process that was already there taking in a listening socket it was
// not listed with over a Unix socket, while the listed holder that sent it closes its copy and opens another
// file between two looks (its count of open files is the same). The check after a stop (is the port free, who
// holds it) does not go through the gate.
class ChangeGate
{
public:
    ChangeGate();
    ~ChangeGate();
    ChangeGate(const ChangeGate &) = delete;
    ChangeGate &operator=(const ChangeGate &) = delete;

    // Once the gate has given up for good (netlink or /proc refused; logged once) this is always false, and
    // so the listing runs on every scan. Otherwise true only when the adopted listing still holds by this
    // scan's look; advances what counts as a new process.
    [[nodiscard]] bool unchanged(const KernelLook &look);

    // Before the listing runs, with the same scan's look: the state its rows are checked against.
    void prepare(const KernelLook &look);
    // After it ran: keeps its rows as the reference when they agree with what prepare() saw; false when not,
    // and when the listing had rows the gate cannot check (none given).
    bool adopt(std::optional<std::vector<LsofSocket>> rows);
    void forget();

    using Listening = ListeningSocket;
    // What the listing prints of a process besides its sockets, COMMAND and USER, and how many files it has
    // open: a socket handed on or closed changes that count.
    struct Look
    {
        std::array<char, 16> comm{};
        uid_t uid = 0;
        quint64 files = 0;
        [[nodiscard]] bool printsAs(const Look &other) const { return comm == other.comm && uid == other.uid; }
    };

private:
    struct Row
    {
        LsofSocket socket;
        bool shared = false; // its socket is listed under another process too
    };
    // A listed process: its rows are m_rows[first, first + count).
    struct Listed
    {
        qint32 pid = 0;
        Look look;
        std::size_t first = 0;
        std::size_t count = 0;
    };
    struct Process
    {
        quint64 dirInode = 0; // /proc/{pid}'s inode: a pid that went to another process gets a new one
        bool readable = false; // its files could be read: they were walked, or listed
    };

    bool ensureOpen();
    void giveUp(const QString &reason);
    bool usable(const KernelLook &look);
    [[nodiscard]] quint64 netnsOf(const char *path) const;
    [[nodiscard]] bool lookAt(qint32 pid, Look &out) const;
    [[nodiscard]] quint64 countFiles(qint32 pid) const;
    bool rowsStillHold();
    enum class Walk { Clean, Unreadable, Holds };
    [[nodiscard]] Walk walk(qint32 pid) const;
    [[nodiscard]] bool isListed(qint32 pid, qint32 fd, quint64 inode) const;

    bool m_working = true;
    int m_proc = -1;

    bool m_hasReference = false;
    std::vector<Listening> m_listening; // sorted
    QHash<qint32, Process> m_processes;
    std::vector<Row> m_rows; // sorted by pid, then fd
    std::vector<Listed> m_listed; // by pid

    bool m_prepared = false;
    std::vector<Listening> m_pendingListening;
    QHash<qint32, Process> m_pendingProcesses;
    QHash<qint32, Look> m_pendingLooks;
};
