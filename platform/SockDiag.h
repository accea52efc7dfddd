#pragma once

#include <QtGlobal>

#include <sys/types.h>

#include <array>
#include <compare>
#include <functional>
#include <optional>
#include <vector>

// One TCP socket in LISTEN state, as the kernel's socket diagnostics report it.
struct ListeningSocket
{
    quint64 inode = 0; // first: the gate sorts and searches by it
    quint16 port = 0;
    quint8 family = 0;                // AF_INET or AF_INET6
    std::array<quint32, 4> address{}; // as the kernel gives it, IPv4 in the first word
    uid_t uid = 0;                    // the socket's owner (inet_diag_msg.idiag_uid)
    // Its cgroup v2 id (the cgroup directory's inode), 0 from a kernel that does not say. Fixed at the socket's
    // creation and never shown by a listing: the change gate leaves it out of its comparisons.
    quint64 cgroupId = 0;
    friend auto operator<=>(const ListeningSocket &, const ListeningSocket &) = default;
};

// The kernel's listening TCP sockets over NETLINK_SOCK_DIAG. Not copyable; keeps its netlink socket open
// between dumps, and opens a fresh one after a dump that failed.
class SockDiag
{
public:
    using Opener = std::function<int()>;
    // NETLINK_SOCK_DIAG, SOCK_CLOEXEC; -1 with errno.
    [[nodiscard]] static int openSocket();

    explicit SockDiag(Opener opener = openSocket);
    ~SockDiag();
    SockDiag(const SockDiag &) = delete;
    SockDiag &operator=(const SockDiag &) = delete;

    // Every TCP socket in LISTEN state of both families in our network namespace, sorted; none when the dump
    // failed, and then lastError() is the errno (0 for a malformed or interrupted reply).
    [[nodiscard]] std::optional<std::vector<ListeningSocket>> listening();
    // The same, only those bound to `port`.
    [[nodiscard]] std::optional<std::vector<ListeningSocket>> listeningOn(quint16 port);
    [[nodiscard]] int lastError() const;
    // Errors that say nothing about the next try (EINTR, EAGAIN, EMFILE, ENFILE, ENOBUFS, ENOMEM, EBUSY).
    [[nodiscard]] static bool isPassing(int error);

private:
    // port 0 takes every socket: no listener is bound to port 0.
    std::optional<std::vector<ListeningSocket>> dump(quint16 port);
    bool dumpFamily(int family, quint16 port, std::vector<ListeningSocket> &out);
    bool fail(int error);

    Opener m_opener;
    int m_socket = -1;
    int m_lastError = 0;
    quint32 m_sequence = 0;
    std::size_t m_lastCount = 0; // the last full dump's size: the next one reserves for it at once
    std::vector<char> m_buffer;
};
