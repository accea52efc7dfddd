#include "platform/RouteWatcher.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Messages read per wake-up before checking: a flood of changes still gets checked now and then.
constexpr int maxMessagesPerWakeUp = 1024;
// A table read the kernel never finishes must not hold the watcher forever.
constexpr int queryTimeoutSeconds = 5;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int openSocket(unsigned groups, int extraType, QString *error)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | extraType, NETLINK_ROUTE);
    if (fd < 0) {
        *error = errorText(errno);
        return -1;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        *error = errorText(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

template<typename T>
bool readValue(const rtattr *attribute, T *value)
{
    if (RTA_PAYLOAD(attribute) < sizeof(T))
        return false;
    std::memcpy(value, RTA_DATA(attribute), sizeof(T));
    return true;
}

// Calls `each` for every attribute that fits inside [data, data + length).
void forEachAttribute(const void *data, size_t length, const std::function<void(const rtattr *)> &each)
{
    const auto *bytes = static_cast<const char *>(data);
    while (length >= sizeof(rtattr)) {
        const auto *attribute = reinterpret_cast<const rtattr *>(bytes);
        if (attribute->rta_len < sizeof(rtattr) || attribute->rta_len > length)
            return;
        each(attribute);
        const size_t step = std::min<size_t>(RTA_ALIGN(attribute->rta_len), length);
        bytes += step;
        length -= step;
    }
}

// Up and carrying traffic: IFF_RUNNING is the kernel's "operstate up or unknown", so a cable pulled, a peer
// gone or a link still dormant all count as down. Loopback never leads anywhere.
bool isUsableLink(const nlmsghdr *message)
{
    if (message->nlmsg_type != RTM_NEWLINK || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return false;
    const auto *link = static_cast<const ifinfomsg *>(NLMSG_DATA(message));
    const unsigned flags = link->ifi_flags;
    return (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
}

// The interfaces a default route of the main table leaves through (one, or each of its nexthops').
std::vector<int> defaultRouteInterfaces(const nlmsghdr *message)
{
    std::vector<int> interfaces;
    if (message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return interfaces;
    const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(message));
    if ((route->rtm_family != AF_INET && route->rtm_family != AF_INET6) || route->rtm_dst_len != 0
        || route->rtm_type != RTN_UNICAST || (route->rtm_flags & RTM_F_CLONED))
        return interfaces;

    quint32 table = route->rtm_table; // only the low 8 bits; RTA_TABLE holds the full number
    forEachAttribute(RTM_RTA(route), message->nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg)), [&](const rtattr *attribute) {
        quint32 value = 0;
        switch (attribute->rta_type) {
        case RTA_TABLE:
            readValue(attribute, &table);
            break;
        case RTA_OIF:
            if (readValue(attribute, &value))
                interfaces.push_back(static_cast<int>(value));
            break;
        case RTA_MULTIPATH: {
            const auto *bytes = static_cast<const char *>(RTA_DATA(attribute));
            size_t left = RTA_PAYLOAD(attribute);
            while (left >= sizeof(rtnexthop)) {
                rtnexthop hop;
                std::memcpy(&hop, bytes, sizeof hop);
                if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > left)
                    break;
                interfaces.push_back(hop.rtnh_ifindex);
                const size_t step = std::min<size_t>(RTNH_ALIGN(hop.rtnh_len), left);
                bytes += step;
                left -= step;
            }
            break;
        }
        default:
            break;
        }
    });
    if (table != RT_TABLE_MAIN)
        interfaces.clear();
    return interfaces;
}

// Asks for one whole table and hands each answer to `each`. Empty on success, else why not.
QString dump(int fd, quint32 sequence, quint16 type, const void *body, size_t bodyLength,
             const std::function<void(const nlmsghdr *)> &each)
{
    std::vector<char> request(NLMSG_SPACE(bodyLength), 0);
    auto *header = reinterpret_cast<nlmsghdr *>(request.data());
    header->nlmsg_len = NLMSG_LENGTH(bodyLength);
    header->nlmsg_type = type;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header->nlmsg_seq = sequence;
    std::memcpy(NLMSG_DATA(header), body, bodyLength);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, request.data(), header->nlmsg_len, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel)
        < 0)
        return errorText(errno);

    std::vector<char> buffer(32 * 1024);
    for (;;) {
        // Peek first: a datagram larger than the buffer would otherwise be cut short.
        ssize_t size = ::recv(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_TRUNC);
        if (size >= 0 && static_cast<size_t>(size) > buffer.size()) {
            buffer.resize(static_cast<size_t>(size));
        }
        if (size >= 0) {
            sockaddr_nl from{};
            socklen_t fromLength = sizeof from;
            size = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (size >= 0 && from.nl_pid != 0)
                continue;
        }
        if (size < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return QStringLiteral("no answer within %1 seconds").arg(queryTimeoutSeconds);
            return errorText(errno);
        }

        size_t left = static_cast<size_t>(size);
        const char *bytes = buffer.data();
        while (left >= sizeof(nlmsghdr)) {
            const auto *message = reinterpret_cast<const nlmsghdr *>(bytes);
            if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > left)
                return QStringLiteral("malformed answer");
            const size_t step = std::min<size_t>(NLMSG_ALIGN(message->nlmsg_len), left);
            bytes += step;
            left -= step;
            // A late answer to an earlier request that timed out.
            if (message->nlmsg_seq != sequence)
                continue;
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                int error = 0;
                if (message->nlmsg_len >= NLMSG_LENGTH(sizeof(int)))
                    std::memcpy(&error, NLMSG_DATA(message), sizeof error);
                return error < 0 ? errorText(-error) : QString();
            }
            // An answer cut by a change (NLM_F_DUMP_INTR) needs no retry: that change also woke the watcher,
            // which checks again once this check is done.
            each(message);
        }
    }
}

} // namespace

RouteWatcher::RouteWatcher(QObject *parent)
    : QObject(parent)
{
}

RouteWatcher::~RouteWatcher()
{
    stop();
}

void RouteWatcher::start()
{
    stop();
    QString error;
    // Subscribed before the first read, so no change can fall between the two.
    m_events = openSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE,
                          SOCK_NONBLOCK, &error);
    if (m_events >= 0)
        m_queries = openSocket(0, 0, &error);
    if (m_queries < 0) {
        stop();
        Q_EMIT unavailable(error);
        return;
    }
    timeval timeout{queryTimeoutSeconds, 0};
    ::setsockopt(m_queries, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    m_notifier = new QSocketNotifier(m_events, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &RouteWatcher::onReadable);
    check();
}

void RouteWatcher::stop()
{
    // Later, not now: stop() can run inside the notifier's own signal.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
    }
    m_notifier = nullptr;
    for (int *fd : {&m_events, &m_queries}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

std::optional<bool> RouteWatcher::check()
{
    if (m_queries < 0)
        return std::nullopt;

    std::set<int> usableLinks;
    const ifinfomsg linkRequest{};
    QString error = dump(m_queries, ++m_sequence, RTM_GETLINK, &linkRequest, sizeof linkRequest,
                         [&](const nlmsghdr *message) {
                             if (isUsableLink(message))
                                 usableLinks.insert(static_cast<const ifinfomsg *>(NLMSG_DATA(message))->ifi_index);
                         });
    bool connected = false;
    if (error.isEmpty()) {
        const rtmsg routeRequest{}; // every family; the answers are sorted out one by one
        error = dump(m_queries, ++m_sequence, RTM_GETROUTE, &routeRequest, sizeof routeRequest,
                     [&](const nlmsghdr *message) {
                         for (const int interface : defaultRouteInterfaces(message))
                             connected = connected || usableLinks.contains(interface);
                     });
    }
    if (!error.isEmpty()) {
        if (!m_failing)
            Q_EMIT checkFailed(error);
        m_failing = true;
        return std::nullopt;
    }
    m_failing = false;
    Q_EMIT checked(connected);
    return connected;
}

void RouteWatcher::onReadable()
{
    // The messages only say that something changed; the tables are read afresh below.
    char discard[8192];
    for (int i = 0; i < maxMessagesPerWakeUp; ++i) {
        if (::recv(m_events, discard, sizeof discard, MSG_DONTWAIT | MSG_TRUNC) >= 0)
            continue;
        if (errno == EINTR)
            continue;
        // Overrun: changes were lost, which the fresh read below makes up for.
        if (errno == ENOBUFS)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        const QString reason = errorText(errno);
        stop();
        Q_EMIT unavailable(reason);
        return;
    }
    check();
}
