/*
 * Lists the kernel's TCP sockets in LISTEN state by sending a SOCK_DIAG_BY_FAMILY dump request
 * over NETLINK_SOCK_DIAG, once for IPv4 and once for IPv6, and parsing the replies into
 * ListeningSocket records. listening() and listeningOn() go through dump(). dump() opens the
 * netlink socket lazily through the opener, runs dumpFamily() for each family into one vector and
 * sorts it. The socket, receive buffer, sequence counter and last dump size persist between calls.
 * Any failure goes through fail(), which closes the socket and records the errno that lastError()
 * reports.
 */
#include "platform/SockDiag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

// One receive holds up to this many bytes; a datagram larger than the buffer arrives with
// MSG_TRUNC and fails the dump.
constexpr std::size_t netlinkBufferSize = 32 * 1024;

// The INET_DIAG_CGROUP_ID attribute after the message, 0 when there is none. Kernels from 5.7 send it with
// every socket unasked: its bit would lie past idiag_ext's 8 bits, so it cannot be asked for.
quint64 cgroupIdOf(nlmsghdr *header)
{
    // Attributes begin right after the fixed inet_diag_msg, padded to netlink alignment. left is
    // what the message holds beyond that header, so a message with no attributes gives 0 and the
    // loop never runs.
    auto *attribute = reinterpret_cast<rtattr *>(static_cast<char *>(NLMSG_DATA(header))
                                                 + NLMSG_ALIGN(sizeof(inet_diag_msg)));
    int left = static_cast<int>(header->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(inet_diag_msg)));
    for (; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        // NLA_TYPE_MASK strips the nested and byte-order flag bits before the type is compared.
        if ((attribute->rta_type & NLA_TYPE_MASK) != INET_DIAG_CGROUP_ID)
            continue;
        // A payload shorter than 8 bytes cannot hold the id and is treated as no id.
        if (RTA_PAYLOAD(attribute) < sizeof(quint64))
            return 0;
        quint64 id = 0; // the payload is 4-byte aligned only
        std::memcpy(&id, RTA_DATA(attribute), sizeof id);
        return id;
    }
    return 0;
}

} // namespace

int SockDiag::openSocket()
{
    return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

SockDiag::SockDiag(Opener opener)
    : m_opener(std::move(opener))
{
}

SockDiag::~SockDiag()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

bool SockDiag::isPassing(int error)
{
    return error == EINTR || error == EAGAIN || error == EMFILE || error == ENFILE || error == ENOBUFS
           || error == ENOMEM || error == EBUSY;
}

int SockDiag::lastError() const
{
    return m_lastError;
}

std::optional<std::vector<ListeningSocket>> SockDiag::listening()
{
    return dump(0);
}

std::optional<std::vector<ListeningSocket>> SockDiag::listeningOn(quint16 port)
{
    // No listener binds port 0, so the answer is known without asking the kernel; port 0 must not
    // reach dump(), where it means every port.
    if (port == 0) {
        m_lastError = 0;
        return std::vector<ListeningSocket>();
    }
    return dump(port);
}

std::optional<std::vector<ListeningSocket>> SockDiag::dump(quint16 port)
{
    if (m_socket < 0) {
        // errno is cleared first so an opener that returns -1 without setting errno leaves
        // lastError() at 0 rather than a stale value.
        errno = 0;
        m_socket = m_opener ? m_opener() : -1;
        if (m_socket < 0) {
            m_lastError = errno;
            return std::nullopt;
        }
    }
    // The buffer is allocated on the first dump only and reused after that.
    if (m_buffer.empty())
        m_buffer.resize(netlinkBufferSize);

    std::vector<ListeningSocket> out;
    if (port == 0)
        out.reserve(m_lastCount + m_lastCount / 8 + 16);
    // Both families fill one vector; if the IPv4 dump fails, IPv6 is not asked and the partial
    // results are dropped.
    if (!dumpFamily(AF_INET, port, out) || !dumpFamily(AF_INET6, port, out))
        return std::nullopt;
    // The defaulted operator<=> compares members in order, so the list is ordered by inode first.
    std::sort(out.begin(), out.end());
    if (port == 0)
        m_lastCount = out.size();
    m_lastError = 0;
    return out;
}

// A failed dump may leave replies queued: the next one starts on a fresh socket.
bool SockDiag::fail(int error)
{
    ::close(m_socket);
    m_socket = -1;
    m_lastError = error;
    return false;
}

bool SockDiag::dumpFamily(int family, quint16 port, std::vector<ListeningSocket> &out)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // Each request takes a new sequence number; replies carrying any other number are rejected
    // below.
    request.header.nlmsg_seq = ++m_sequence;
    request.body.sdiag_family = static_cast<__u8>(family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    // idiag_states is a bitmask of TCP states, so setting only the LISTEN bit asks the kernel for
    // listeners alone.
    request.body.idiag_states = 1U << TCP_LISTEN;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = 0;
    do {
        sent = ::sendto(m_socket, &request, sizeof request, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    // A short send counts as a failure with errno 0.
    if (sent != static_cast<ssize_t>(sizeof request))
        return fail(sent < 0 ? errno : 0);

    for (;;) {
        iovec part{m_buffer.data(), m_buffer.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        ssize_t length = 0;
        do {
            length = ::recvmsg(m_socket, &message, 0);
        } while (length < 0 && errno == EINTR);
        // An overrun receive queue lost part of the reply: an interrupted dump, not a fault of the socket.
        if (length < 0)
            return fail(errno == ENOBUFS ? 0 : errno);
        // A zero-length read or a datagram cut short by the buffer leaves the reply incomplete.
        if (length == 0 || (message.msg_flags & MSG_TRUNC) != 0)
            return fail(0);

        auto *header = reinterpret_cast<nlmsghdr *>(m_buffer.data());
        int left = static_cast<int>(length);
        for (; NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            // An interrupted dump may have skipped or doubled sockets.
            if (header->nlmsg_seq != m_sequence || (header->nlmsg_flags & NLM_F_DUMP_INTR) != 0)
                return fail(0);
            if (header->nlmsg_type == NLMSG_DONE)
                return true;
            // The kernel's error field holds a negative errno, so it is negated; a message too
            // short to hold nlmsgerr gives 0.
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
                return fail(header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) ? -error->error : 0);
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return fail(0);
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            // Kept although the request already asks for LISTEN only, so any other state is
            // dropped here.
            if (socket->idiag_state != TCP_LISTEN)
                continue;
            const quint16 bound = ntohs(socket->id.idiag_sport);
            // The port is matched here, not in the request, so a port query still receives every
            // listener and keeps only the matches.
            if (port != 0 && bound != port)
                continue;
            ListeningSocket listening{socket->idiag_inode, bound, socket->idiag_family, {}, socket->idiag_uid,
                                      cgroupIdOf(header)};
            std::copy(std::begin(socket->id.idiag_src), std::end(socket->id.idiag_src), listening.address.begin());
            out.push_back(listening);
        }
        // Leftover bytes that NLMSG_OK rejected mean a cut-off message. Otherwise the next
        // datagram is read, because one dump spans several datagrams until NLMSG_DONE.
        if (left != 0)
            return fail(0);
    }
}
