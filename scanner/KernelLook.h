#pragma once

#include "platform/SockDiag.h"

#include <QHash>

#include <optional>
#include <vector>

// What one scan sees of the kernel before it lists anything: the listening TCP sockets (one socket dump) and the
// processes (one read of /proc). The change gate checks the kept listing against it, a fresh listing is checked
// against it afterwards, and the other users' listeners are read from it.
struct KernelLook
{
    std::optional<std::vector<ListeningSocket>> listening; // sorted; none when the dump failed
    int dumpError = 0;          // why it failed: an errno, 0 for a malformed or interrupted reply
    bool socketRefused = false; // it failed for want of a netlink socket
    // pid → /proc/{pid}'s inode (a pid that went to another process gets a new one); none when /proc could not
    // be read whole.
    std::optional<QHash<qint32, quint64>> processes;
};

class KernelLooker
{
public:
    explicit KernelLooker(SockDiag::Opener opener = SockDiag::openSocket);

    [[nodiscard]] KernelLook take();

private:
    SockDiag::Opener m_opener;
    bool m_openRefused = false;
    SockDiag m_sockDiag;
};
